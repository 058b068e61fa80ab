// How a field descriptor reaches its value in an object: through a
// property's getter and setter, so the setter's side effects run, or
// directly in a public data member. A descriptor (Fields.h) holds one
// storage of its value type; the declarations in a class's DescribeClass
// choose which.
#pragma once

#include <functional>
#include <utility>

#include "common/Exceptions.h"

namespace corvanta {

class TBaseClass;

template <class V>
class TFieldStorage {
 public:
  virtual ~TFieldStorage() = default;
  virtual V Get(const TBaseClass& object) const = 0;
  virtual void Set(TBaseClass& object, const V& value) const = 0;
  // The member's address in `object` for direct storage, else null.
  virtual const void* Address(const TBaseClass&) const { return nullptr; }
};

namespace detail {
template <class T>
const T& Downcast(const TBaseClass& object) {
  auto* typed = dynamic_cast<const T*>(&object);
  Assert(typed != nullptr, "A field descriptor was used on an object of another class");
  return *typed;
}
template <class T>
T& Downcast(TBaseClass& object) {
  return const_cast<T&>(Downcast<T>(std::as_const(object)));
}
}  // namespace detail

// A property: reads call the getter and writes the setter, so the setter's
// side effects run. V is the descriptor's value type; the property may use an
// enumeration stored as its ordinal.
template <class T, class V>
class TPropertyFieldStorage : public TFieldStorage<V> {
 public:
  TPropertyFieldStorage(std::function<V(const T&)> getter, std::function<void(T&, V)> setter)
      : FGetter(std::move(getter)), FSetter(std::move(setter)) {}
  V Get(const TBaseClass& object) const override { return FGetter(detail::Downcast<T>(object)); }
  void Set(TBaseClass& object, const V& value) const override {
    FSetter(detail::Downcast<T>(object), value);
  }

 private:
  std::function<V(const T&)> FGetter;
  std::function<void(T&, V)> FSetter;
};

// A public data member, read and written in place.
template <class T, class V, class M>
class TDirectFieldStorage : public TFieldStorage<V> {
 public:
  explicit TDirectFieldStorage(M T::*member) : FMember(member) {}
  V Get(const TBaseClass& object) const override {
    return static_cast<V>(detail::Downcast<T>(object).*FMember);
  }
  void Set(TBaseClass& object, const V& value) const override {
    detail::Downcast<T>(object).*FMember = static_cast<M>(value);
  }
  const void* Address(const TBaseClass& object) const override {
    return &(detail::Downcast<T>(object).*FMember);
  }

 private:
  M T::*FMember;
};

}  // namespace corvanta
