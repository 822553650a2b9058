// The one owner for every kind of resource the tool and its test programs hold: move-only, it
// gives its resource back once, through the traits type of that kind of resource.
#pragma once

#include <type_traits>
#include <utility>

namespace vexa {

namespace unique_resource_detail {

template <class Traits, class = void>
struct HasIsValid : std::false_type {};
template <class Traits>
struct HasIsValid<Traits,
                  std::void_t<decltype(Traits::IsValid(std::declval<typename Traits::Type>()))>>
    : std::true_type {};

}  // namespace unique_resource_detail

/// `Traits` gives `using Type` (a value that can be copied, such as a handle or a pointer),
/// `static Type Invalid()`, the value that holds nothing, and `static void Close(Type)` or
/// `static bool Close(Type)`. A kind whose values cannot be compared with == (a struct) also gives
/// `static bool IsValid(const Type&)`. There is deliberately no conversion to `Type`: the value
/// leaves only through get() or release().
template <class Traits>
class UniqueResource {
 public:
  using Type = typename Traits::Type;

  UniqueResource() noexcept = default;
  /// Takes over a resource the caller holds.
  explicit UniqueResource(Type value) noexcept : value_(value) {}
  ~UniqueResource() { reset(); }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  Type get() const noexcept { return value_; }
  explicit operator bool() const noexcept { return Holds(value_); }
  /// For interface pointers: calls through the pointer held.
  template <class T = Type, std::enable_if_t<std::is_pointer_v<T>, int> = 0>
  T operator->() const noexcept {
    return value_;
  }

  /// Gives up ownership without closing.
  Type release() noexcept { return std::exchange(value_, Traits::Invalid()); }
  /// Closes what is held, if anything, and takes `value`. Returns what the close returned when the
  /// traits' Close tells success (true when nothing was held), otherwise true.
  bool reset(Type value = Traits::Invalid()) noexcept {
    const Type old = std::exchange(value_, value);
    if (!Holds(old)) return true;
    if constexpr (std::is_same_v<decltype(Traits::Close(old)), bool>) {
      return Traits::Close(old);
    } else {
      Traits::Close(old);
      return true;
    }
  }
  /// Closes what is held and gives the slot to a call that returns a resource through a pointer.
  Type* put() noexcept {
    reset();
    return &value_;
  }

 private:
  static bool Holds(const Type& value) noexcept {
    if constexpr (unique_resource_detail::HasIsValid<Traits>::value) {
      return Traits::IsValid(value);
    } else {
      return value != Traits::Invalid();
    }
  }

  Type value_ = Traits::Invalid();
};

}  // namespace vexa
