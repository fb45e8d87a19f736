#include "filter/circular_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

namespace {

// Sizes given to Reserve and BeginEntry include this header, so the payload is the size less
// kHeader.
constexpr uint32_t kHeader = sizeof(QueueEntryHeader);

// Polls without blocking. A successful wait on a semaphore takes one unit, so a true result for
// EntrySemaphore also uses up that entry's unit.
bool IsSignalled(HANDLE handle) {
    return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
}

// Drives one queue the way its producer and consumer do, remembering what was pushed so that
// every pop checks the entry's order and contents, and the bytes the entries held take.
class QueueDriver {
public:
    explicit QueueDriver(CCircularQueue &queue) : m_queue(queue) {}

    bool Push(uint32_t size) {
        CAutoLock lock(&m_queue);
        BYTE *entry = m_queue.Reserve(size);
        if (entry == nullptr) {
            return false;
        }
        QueueEntryHeader header = {};
        header.kind = ENTRY_SAMPLE;
        header.startTime = m_nextTag;
        header.payloadLength = size - kHeader;
        std::memcpy(entry, &header, sizeof header);
        std::memset(entry + kHeader, int(m_nextTag & 0xFF), size - kHeader);
        m_pushed.push_back({m_nextTag++, size});
        m_held += size;
        return true;
    }

    void Pop() {
        ASSERT_FALSE(m_pushed.empty());
        ASSERT_TRUE(IsSignalled(m_queue.EntrySemaphore())) << "one unit per entry";
        CAutoLock lock(&m_queue);
        QueueEntryHeader header;
        const BYTE *payload = nullptr;
        m_queue.PeekFront(&header, &payload);
        const Pushed expected = m_pushed.front();
        m_pushed.pop_front();
        m_held -= expected.size;
        EXPECT_EQ(header.startTime, expected.tag);
        ASSERT_EQ(header.payloadLength, expected.size - kHeader);
        for (uint32_t i = 0; i < header.payloadLength; i++) {
            ASSERT_EQ(payload[i], BYTE(expected.tag & 0xFF)) << "payload byte " << i;
        }
        m_queue.PopFront();
    }

    void PopAll() {
        while (!m_pushed.empty()) {
            Pop();
        }
    }

    // The entries held, headers included: what the fill level must be.
    uint32_t Held() const { return m_held; }
    LONG Count() const { return LONG(m_pushed.size()); }

private:
    struct Pushed {
        int64_t tag;
        uint32_t size;
    };
    CCircularQueue &m_queue;
    std::deque<Pushed> m_pushed;
    int64_t m_nextTag = 1;
    uint32_t m_held = 0;
};

// One step of a placement scenario and the ring's size after it. Entries are at least a
// header long.
struct Step {
    char op;  // 'P' pushes an entry of `size` bytes, 'F' pops the head entry
    uint32_t size;
    uint32_t capacity;
};

struct Scenario {
    const char *name;
    std::vector<Step> steps;
};

class QueuePlacement : public ::testing::TestWithParam<Scenario> {};

// The ring reuses its free bytes at the end and then at the start, grows only by what an entry
// needs, and keeps every entry whole and in order throughout; the fill level counts the
// entries' bytes only, never the unused end a wrap leaves behind.
TEST_P(QueuePlacement, GrowsOnlyWhenNoFreeRunHoldsTheEntry) {
    CCircularQueue queue;
    QueueDriver driver(queue);
    int index = 0;
    for (const Step &step : GetParam().steps) {
        SCOPED_TRACE(testing::Message() << "step " << index++);
        if (step.op == 'P') {
            ASSERT_TRUE(driver.Push(step.size));
        } else {
            driver.Pop();
        }
        CAutoLock lock(&queue);
        EXPECT_EQ(queue.Capacity(), step.capacity);
        EXPECT_EQ(queue.FillLevel(), driver.Held());
        EXPECT_EQ(queue.EntryCount(), driver.Count());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueuePlacement,
    ::testing::Values(Scenario{"FirstReserveGrowsToTheEntry", {{'P', 100, 100}}},
                      Scenario{"ZeroLengthPayload", {{'P', kHeader, kHeader}}},
                      Scenario{"NeitherAtEndNorAtStartGrows",
                               {{'P', 100, 100}, {'P', 60, 160}, {'F', 0, 160}, {'P', 120, 280}}},
                      Scenario{"ExactFitAtEndThenAtTheStart",
                               {{'P', 100, 100},
                                {'F', 0, 100},
                                {'P', 40, 100},
                                {'P', 60, 100},  // up to the end of the ring
                                {'F', 0, 100},
                                {'P', 40, 100},  // at the start, up to the head entry: exactly full
                                {'F', 0, 100},
                                {'F', 0, 100}}},
                      Scenario{"WrapLeavesTheEndUnused",
                               {{'P', 1000, 1000},
                                {'F', 0, 1000},
                                {'P', 300, 1000},
                                {'P', 300, 1000},
                                {'F', 0, 1000},
                                {'P', 300, 1000},
                                {'P', 200, 1000},  // at the start; the last 100 bytes stay unused
                                {'P', 100, 1000},  // exactly what is free before the head entry
                                {'F', 0, 1000},
                                {'F', 0, 1000},
                                {'F', 0, 1000},
                                {'F', 0, 1000}}},
                      Scenario{
                          "GrowWhileWrappedKeepsTheOrder",
                          {{'P', 1000, 1000},
                           {'F', 0, 1000},
                           {'P', 300, 1000},
                           {'P', 300, 1000},
                           {'F', 0, 1000},
                           {'P', 300, 1000},
                           {'P', 200, 1000},
                           {'P', 150, 1050},  // 100 bytes free before the head entry: grows by 50
                           {'F', 0, 1050},
                           {'F', 0, 1050},
                           {'F', 0, 1050},
                           {'F', 0, 1050}}}),
    [](const ::testing::TestParamInfo<Scenario> &info) { return std::string(info.param.name); });

// The event has two thresholds. It goes off when the fill level passes the limit and comes back
// only once pops bring the level down to the resume level, which the sizes here put at half the
// limit. Four quarters plus two bare headers leave half the limit plus two headers after two pops,
// just too much; the third pop goes below.
TEST(CircularQueue, RoomEventFollowsTheLimitAndTheResumeLevel) {
    CCircularQueue queue;
    QueueDriver driver(queue);
    EXPECT_FALSE(IsSignalled(queue.RoomEvent())) << "no room before the first Open";
    {
        CAutoLock lock(&queue);
        queue.Open();
    }
    EXPECT_TRUE(IsSignalled(queue.RoomEvent()));

    for (int i = 0; i < 4; i++) {
        ASSERT_TRUE(driver.Push(QUEUE_ROOM_LIMIT / 4));
    }
    {
        CAutoLock lock(&queue);
        EXPECT_EQ(queue.FillLevel(), QUEUE_ROOM_LIMIT);
    }
    EXPECT_TRUE(IsSignalled(queue.RoomEvent())) << "exactly the limit still counts as room";

    ASSERT_TRUE(driver.Push(kHeader));
    EXPECT_FALSE(IsSignalled(queue.RoomEvent()));
    ASSERT_TRUE(driver.Push(kHeader)) << "the limit blocks waiters, not Reserve";

    driver.Pop();
    EXPECT_FALSE(IsSignalled(queue.RoomEvent())) << "below the limit, above the resume level";
    driver.Pop();
    {
        CAutoLock lock(&queue);
        EXPECT_EQ(queue.FillLevel(), QUEUE_ROOM_RESUME + 2 * kHeader);
    }
    EXPECT_FALSE(IsSignalled(queue.RoomEvent()));
    driver.Pop();
    EXPECT_TRUE(IsSignalled(queue.RoomEvent())) << "the pop down to the resume level";

    // Brings the level to three quarters of the limit plus two headers: above the resume level,
    // yet the event stays on because the limit was not passed.
    ASSERT_TRUE(driver.Push(QUEUE_ROOM_LIMIT / 2));
    EXPECT_TRUE(IsSignalled(queue.RoomEvent())) << "room stays until the limit is passed again";
}

// The producer's two-step reservation: the consumer sees an entry only once it is committed.
TEST(CircularQueue, BegunEntryIsSeenOnlyOnceCommitted) {
    CCircularQueue queue;
    QueueDriver driver(queue);
    ASSERT_TRUE(driver.Push(100));
    {
        CAutoLock lock(&queue);
        // The begun entry counts in EntryCount and FillLevel at once, since its space is taken,
        // but not in CommittedCount.
        BYTE *entry = queue.BeginEntry(200);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(queue.EntryCount(), 2);
        EXPECT_EQ(queue.CommittedCount(), 1);
        EXPECT_EQ(queue.FillLevel(), 300u);
        EXPECT_EQ(queue.BeginEntry(50), nullptr) << "one begun entry at a time";
        QueueEntryHeader header = {};
        header.kind = ENTRY_SAMPLE;
        header.payloadLength = 200 - kHeader;
        std::memcpy(entry, &header, sizeof header);
    }
    // Takes the first entry's unit so that the next check can show there is no second one. The
    // unit is then given back, because driver.Pop needs it.
    ASSERT_TRUE(WaitForSingleObject(queue.EntrySemaphore(), 0) == WAIT_OBJECT_0);
    EXPECT_FALSE(IsSignalled(queue.EntrySemaphore())) << "no unit for the begun entry";
    ReleaseSemaphore(queue.EntrySemaphore(), 1, nullptr);
    {
        CAutoLock lock(&queue);
        EXPECT_TRUE(queue.CommitEntry());
        EXPECT_FALSE(queue.CommitEntry()) << "nothing left to commit";
        EXPECT_EQ(queue.CommittedCount(), 2);
    }
    driver.Pop();
    // The unit released by CommitEntry. The driver never recorded this entry, so it cannot be
    // popped through it.
    ASSERT_TRUE(IsSignalled(queue.EntrySemaphore()));
}

// A begun entry taken back leaves the ring as if it had never been begun, whatever the
// consumer did meanwhile: the entries before it come out whole and in order, and so do those
// pushed after it. One discarded by CloseAndClear cannot be committed.
struct DropCase {
    const char *name;
    std::vector<uint32_t> before;  // entry sizes pushed before the begun entry; 0 pops one
    uint32_t begun;
    uint32_t popsWhileBegun;
};

class BegunEntryDrop : public ::testing::TestWithParam<DropCase> {};

TEST_P(BegunEntryDrop, LeavesTheRingAsBefore) {
    const DropCase &c = GetParam();
    CCircularQueue queue;
    QueueDriver driver(queue);
    for (uint32_t size : c.before) {
        if (size == 0) {
            driver.Pop();
        } else {
            ASSERT_TRUE(driver.Push(size));
        }
    }
    uint32_t capacity = 0;
    {
        CAutoLock lock(&queue);
        ASSERT_NE(queue.BeginEntry(c.begun), nullptr);
        capacity = queue.Capacity();
    }
    for (uint32_t i = 0; i < c.popsWhileBegun; i++) {
        driver.Pop();
    }
    {
        CAutoLock lock(&queue);
        queue.DropBegunEntry();
        EXPECT_EQ(queue.EntryCount(), driver.Count());
        EXPECT_EQ(queue.FillLevel(), driver.Held());
        EXPECT_EQ(queue.Capacity(), capacity) << "the ring keeps what it grew by";
        EXPECT_FALSE(queue.CommitEntry());
    }
    for (uint32_t size : {60u, 90u, 120u}) {
        ASSERT_TRUE(driver.Push(size));
        CAutoLock lock(&queue);
        EXPECT_EQ(queue.FillLevel(), driver.Held());
    }
    driver.PopAll();
    CAutoLock lock(&queue);
    EXPECT_EQ(queue.FillLevel(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BegunEntryDrop,
    ::testing::Values(
        DropCase{"AfterGrowing", {100, 100}, 100, 0},
        DropCase{"WrappedToTheStart", {100, 100, 100, 0}, 80, 0},
        DropCase{"WrappedAndTheConsumerCaughtUp", {100, 100, 0}, 80, 1},
        DropCase{"InsideWrappedData", {100, 100, 100, 0, 0, 100}, 50, 0},
        // Begun at the start with the end of the ring unused; the consumer passes
        // that end while the entry is begun.
        DropCase{"ReaderWrapsMeanwhile", {100, 100, 100, 0, 0, 0, 100, 100, 0, 90, 80}, 10, 2}),
    [](const ::testing::TestParamInfo<DropCase> &info) { return std::string(info.param.name); });

TEST(CircularQueue, CloseAndClearDiscardsABegunEntry) {
    CCircularQueue queue;
    CAutoLock lock(&queue);
    queue.Open();
    ASSERT_NE(queue.BeginEntry(100), nullptr);
    queue.CloseAndClear();
    EXPECT_EQ(queue.EntryCount(), 0);
    EXPECT_FALSE(queue.CommitEntry()) << "the entry went with the run";
    EXPECT_FALSE(IsSignalled(queue.EntrySemaphore()));
    queue.DropBegunEntry();
    EXPECT_EQ(queue.EntryCount(), 0) << "dropping afterwards changes nothing";
}

TEST(CircularQueue, CloseAndClearDiscardsPendingEntries) {
    CCircularQueue queue;
    QueueDriver driver(queue);
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(driver.Push(QUEUE_ROOM_LIMIT / 2));
    }
    ASSERT_FALSE(IsSignalled(queue.RoomEvent()));
    uint32_t capacity;
    {
        CAutoLock lock(&queue);
        capacity = queue.Capacity();
        queue.CloseAndClear();
        EXPECT_EQ(queue.EntryCount(), 0);
        EXPECT_EQ(queue.FillLevel(), 0u);
        EXPECT_EQ(queue.Capacity(), capacity) << "the buffer keeps its size";
        EXPECT_TRUE(queue.IsClosed());
    }
    EXPECT_FALSE(IsSignalled(queue.EntrySemaphore())) << "the semaphore is back at 0";
    EXPECT_TRUE(IsSignalled(queue.RoomEvent())) << "a blocked producer wakes";
    EXPECT_FALSE(driver.Push(100)) << "a closed queue refuses";

    {
        CAutoLock lock(&queue);
        queue.Open();
    }
    QueueDriver nextRun(queue);
    EXPECT_TRUE(nextRun.Push(100));
    nextRun.Pop();
}

TEST(CircularQueue, ImpossibleSizeIsRefusedWithoutChange) {
    CCircularQueue queue;
    QueueDriver driver(queue);
    ASSERT_TRUE(driver.Push(100));
    CAutoLock lock(&queue);
    EXPECT_EQ(queue.Reserve(UINT32_MAX), nullptr);
    EXPECT_EQ(queue.EntryCount(), 1);
    EXPECT_EQ(queue.Capacity(), 100u);
    EXPECT_EQ(queue.FillLevel(), 100u);
}

}  // namespace

namespace {

// The consumer copies the head entry without the lock; the producer may grow the ring
// meanwhile, and the lent payload must stay where it was until the pop.
TEST(CircularQueue, LentHeadEntrySurvivesGrowth) {
    CCircularQueue queue;
    std::vector<BYTE> payload(200);
    for (size_t i = 0; i < payload.size(); i++) {
        payload[i] = BYTE(i * 7);
    }
    CAutoLock lock(&queue);
    BYTE *entry = queue.Reserve(kHeader + uint32_t(payload.size()));
    ASSERT_NE(entry, nullptr);
    QueueEntryHeader header = {};
    header.kind = ENTRY_SAMPLE;
    header.payloadLength = uint32_t(payload.size());
    std::memcpy(entry, &header, sizeof header);
    std::memcpy(entry + kHeader, payload.data(), payload.size());

    QueueEntryHeader lent;
    const BYTE *bytes = nullptr;
    queue.LendFront(&lent, &bytes);
    for (uint32_t size : {1000u, 5000u, 20000u}) {
        const uint32_t before = queue.Capacity();
        ASSERT_NE(queue.Reserve(size), nullptr);
        ASSERT_GT(queue.Capacity(), before) << "each reservation grows the ring";
    }
    EXPECT_EQ(lent.payloadLength, payload.size());
    EXPECT_EQ(std::vector<BYTE>(bytes, bytes + payload.size()), payload);
    queue.PopFront();
    EXPECT_EQ(queue.EntryCount(), 3);
    EXPECT_EQ(queue.FillLevel(), 1000u + 5000u + 20000u);
}

}  // namespace
