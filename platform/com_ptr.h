// A pointer that holds one reference to a COM object and releases it when it lets go, for code
// that juggles filters and pins from outside the filter: flvsplit and the test graphs.
#pragma once

#include <utility>

#include "platform/win32.h"

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    // Adds a reference of its own.
    explicit ComPtr(T *p) : m_p(p) {
        if (m_p != nullptr) {
            m_p->AddRef();
        }
    }
    ComPtr(const ComPtr &other) : ComPtr(other.m_p) {}
    ComPtr(ComPtr &&other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    ComPtr &operator=(ComPtr other) noexcept {
        std::swap(m_p, other.m_p);
        return *this;
    }
    ~ComPtr() { Reset(); }

    // Takes over a reference the caller already holds.
    static ComPtr Attach(T *p) {
        ComPtr result;
        result.m_p = p;
        return result;
    }

    void Reset() {
        if (m_p != nullptr) {
            std::exchange(m_p, nullptr)->Release();
        }
    }

    T *Get() const { return m_p; }
    T *operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    // For an out-parameter that hands over a reference; the current object is released first.
    T **Receive() {
        Reset();
        return &m_p;
    }
    void **ReceiveVoid() { return reinterpret_cast<void **>(Receive()); }

    // The object's interface `iid`, or an empty pointer when it has none.
    template <class U>
    ComPtr<U> Query(REFIID iid) const {
        ComPtr<U> result;
        if (m_p != nullptr) {
            m_p->QueryInterface(iid, result.ReceiveVoid());
        }
        return result;
    }

private:
    T *m_p = nullptr;
};
