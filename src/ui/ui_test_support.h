#pragma once
// Shared set-up of the view tests: animations off, light appearance, restored afterwards.

#include "ui/motion.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

namespace velumbra {

class ViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        Motion::setAnimationsEnabled(false);
        Theme::shared().setForcedAppearance(Appearance::light);
    }
    void TearDown() override {
        Theme::shared().setForcedAppearance(std::nullopt);
        Motion::setAnimationsEnabled(true);
    }
};

}  // namespace velumbra
