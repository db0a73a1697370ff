// Where a program that runs from its build folder finds what nothing installed beside it: the
// source checkout it was built from (its resources/ and tests/models/) and the build folder
// (varnel-mcp, which the build keeps in a folder of its own). A program built for installation
// has neither, so it never looks into a source or build tree.
//
// Which of the two a program gets is decided when it is linked: the programs and tests of a
// build folder get development_tree/checkout.cpp through varnel_desktop and varnel_mcp; the
// installed programs are linked with development_tree/installed.cpp in its place
// (packaging/CMakeLists.txt).
#pragma once

#include <filesystem>

namespace varnel::extract {

struct DevelopmentTree {
  std::filesystem::path source_dir;  // empty in an installed program
  std::filesystem::path build_dir;   // empty in an installed program
};

// The same value for the whole run; safe on any thread.
DevelopmentTree development_tree();

}  // namespace varnel::extract
