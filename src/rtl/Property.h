#pragma once

// A read-write property in the manner of a form framework: `Form1->Left = 10;` calls the owner's
// setter, reading it calls the getter. It lives inside its owner and is neither copied nor moved.
namespace rtl {

template <class Owner, class T, T (Owner::*Get)() const, void (Owner::*Set)(T)>
class Property {
 public:
  explicit Property(Owner& owner) : owner_(owner) {}
  Property(const Property&) = delete;
  Property& operator=(const Property& other) { return *this = T(other); }

  Property& operator=(T value) {
    (owner_.*Set)(std::move(value));
    return *this;
  }
  operator T() const { return (owner_.*Get)(); }
  T operator()() const { return (owner_.*Get)(); }

 private:
  Owner& owner_;
};

}  // namespace rtl
