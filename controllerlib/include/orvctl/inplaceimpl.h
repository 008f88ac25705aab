// The implementation object of a crypto wrapper, built inside the wrapper
// itself: no allocation, destroyed with it.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace zqsrv {
namespace crypto {

template <typename Base, size_t Size> class InPlaceImpl
{
public:
    InPlaceImpl() = default;
    ~InPlaceImpl()
    {
        if (m_impl)
            m_impl->~Base();
    }
    InPlaceImpl(const InPlaceImpl&) = delete;
    InPlaceImpl& operator=(const InPlaceImpl&) = delete;

    template <typename Impl, typename... Args> void emplace(Args&&... args)
    {
        static_assert(sizeof(Impl) <= Size, "the implementation does not fit its wrapper");
        static_assert(alignof(Impl) <= alignof(std::max_align_t), "the implementation is over-aligned");
        m_impl = new (m_storage) Impl(std::forward<Args>(args)...);
    }
    Base* get() const { return m_impl; }

private:
    alignas(std::max_align_t) unsigned char m_storage[Size];
    Base* m_impl = nullptr;
};

}  // namespace crypto
}  // namespace zqsrv
