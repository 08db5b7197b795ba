// The assistant's conversation in the running window: the drawer's holder makes it with the
// state's own factory as soon as the window shows, and it greets as a fresh chat does.

#include "app/scene_chat_view_model_holder.h"
#include "app/window_test_support.h"
#include "state/scene_chat_view_model.h"

#include <gtest/gtest.h>

namespace velumbra::window_test {
namespace {

class ChatViewModelWindowTest : public RunningWindowTest {};

TEST_F(ChatViewModelWindowTest, TheWindowsHolderGreetsWithAFreshConversation) {
    ASSERT_TRUE(testing::waitUntil([&] { return state().sceneChatViewModel() != nullptr; }));
    const auto viewModel = state().sceneChatViewModel();
    ASSERT_NE(viewModel, nullptr);
    EXPECT_EQ(viewModel, drawer->chatHolder().viewModel());
    EXPECT_EQ(viewModel->appState(), &state());
    EXPECT_TRUE(viewModel->isStandalone());
    ASSERT_EQ(viewModel->messages().size(), 1u);
    EXPECT_EQ(viewModel->messages().front().content, "What should the lights do?");
    EXPECT_EQ(viewModel->config().name, "New Scene");
}

}  // namespace
}  // namespace velumbra::window_test
