// A reference-holding pointer to a COM object, for tests that juggle filters and pins.
#ifndef OSTREL_TESTS_SUPPORT_GRAPH_COM_PTR_H
#define OSTREL_TESTS_SUPPORT_GRAPH_COM_PTR_H

#include <utility>

#include "platform/platform.h"

namespace fixture {

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    // Adds a reference of its own.
    ComPtr(T *p) : m_p(p) {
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

    // For out-parameters that hand over a reference: releases the current object first.
    T **Receive() {
        Reset();
        return &m_p;
    }
    void **ReceiveVoid() { return reinterpret_cast<void **>(Receive()); }

    // The object's interface iid, or null when it has none.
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

}  // namespace fixture

#endif
