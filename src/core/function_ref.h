// A non-owning reference to a callable, for callbacks of functions defined out of line: cheaper
// than std::function (no allocation, no copy) and keeps templates out of the core's interfaces.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

template <class Signature>
class CFunctionRef;

template <class R, class... Args>
class CFunctionRef<R(Args...)> {
public:
    // The callable must outlive every call through this reference.
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, CFunctionRef> &&
                                                std::is_invocable_r_v<R, F&, Args...>>>
    CFunctionRef(F&& f)  // NOLINT(google-explicit-constructor): passed in place of a lambda
        : m_pCallable(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          m_pCall([](void* callable, Args... args) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(callable))(std::forward<Args>(args)...);
          }) {}

    R operator()(Args... args) const { return m_pCall(m_pCallable, std::forward<Args>(args)...); }

private:
    void* m_pCallable;
    R (*m_pCall)(void*, Args...);
};
