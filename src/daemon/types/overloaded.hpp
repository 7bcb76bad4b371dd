#pragma once

namespace vrel_daemon::types {

// Visits a variant with one lambda per case.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace vrel_daemon::types
