/*
 * Loads a real system library to check symbol lookup, and a path that cannot exist to check the
 * error names it.
 */
#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

namespace varnel::platform {
namespace {

TEST(DynamicLibrary, LoadsASystemLibraryAndFindsItsSymbols) {
  auto library = DynamicLibrary::open("libm.so.6");
  ASSERT_TRUE(library) << library.error();
  // libm exports cos, so nullptr here means lookup itself is broken.
  EXPECT_NE(library->symbol("cos"), nullptr);
  EXPECT_EQ(library->symbol("no_such_symbol_anywhere"), nullptr);
}

TEST(DynamicLibrary, MissingLibraryIsAnErrorNamingIt) {
  auto library = DynamicLibrary::open("/nonexistent/libmissing.so");
  ASSERT_FALSE(library);
  EXPECT_NE(library.error().find("/nonexistent/libmissing.so"), std::string::npos);
}

}  // namespace
}  // namespace varnel::platform
