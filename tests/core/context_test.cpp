#include <gtest/gtest.h>

#include <string>

#include "core/context.hpp"
#include "support/test_context.hpp"

// Kinds of per-context state as modules keep them: types with linkage, whose type names
// sort before and after those of an anonymous namespace, and types of an anonymous
// namespace, whose type names a run time may compare by address instead.
namespace zorvanel {
template <int N>
struct TestKindAA {  // "N8zorvanel10TestKindAA…" sorts before "N8zorvanel12_GLOBAL__N_1…"
  std::string value;
};
}  // namespace zorvanel
namespace zorvanel::context_test_kinds {  // "N8zorvanel18context_test_kinds…" sorts after them
template <int N>
struct Named {
  std::string value;
};
}  // namespace zorvanel::context_test_kinds

namespace zorvanel {
namespace {

template <int N>
struct Local {
  std::string value;
};

using context_test_kinds::Named;

template <class Kind>
void write_state(const Context& ctx, int n) {
  ctx.instance<Kind>().value = "state " + std::to_string(n);
}

template <class Kind>
void expect_state(const Context& ctx, int n) {
  Kind& first = ctx.instance<Kind>();
  EXPECT_EQ(first.value, "state " + std::to_string(n));
  EXPECT_EQ(&ctx.instance<Kind>(), &first) << n;
}

// Writes a value into each kind's instance, in the order given, then reads them all back.
template <class... Kinds>
void expect_one_instance_each(const Context& ctx) {
  int n = 0;
  (write_state<Kinds>(ctx, n++), ...);
  n = 0;
  (expect_state<Kinds>(ctx, n++), ...);
}

TEST(ContextInstance, EachKindHasOneInstanceWhateverItsNamespace) {
  // Kinds with and without linkage mixed, as the chat's subscription (named) sits beside
  // the held log lines and the locks (anonymous).
  test::BareContext bare;
  expect_one_instance_each<Named<1>, Local<1>, TestKindAA<1>, Local<2>, Named<2>, TestKindAA<2>, Local<3>, Named<3>,
                           TestKindAA<3>, Local<4>, Named<4>, TestKindAA<4>, Local<5>, Local<6>, Named<5>,
                           TestKindAA<5>, Named<6>, TestKindAA<6>>(bare.context);
}

TEST(ContextInstance, TwoContextsKeepTheirOwn) {
  test::BareContext a;
  test::BareContext b;
  a.context.instance<Local<1>>().value = "a";
  b.context.instance<Local<1>>().value = "b";
  EXPECT_EQ(a.context.instance<Local<1>>().value, "a");
  EXPECT_EQ(b.context.instance<Local<1>>().value, "b");
}

}  // namespace
}  // namespace zorvanel
