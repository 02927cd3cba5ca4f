#include "platform/gfx/shader/assembler.h"

#include <gtest/gtest.h>

namespace mv::gfx::shader {
namespace {

TEST(AssemblerTest, Placeholder) { EXPECT_TRUE(AssembleShader("ps_2_0\nmov oC0, c0\n").ok()); }

}  // namespace
}  // namespace mv::gfx::shader
