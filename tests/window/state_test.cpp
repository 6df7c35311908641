// The window as the constructor leaves it, and the helpers it shares.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include "support.h"

namespace {

// make(false) returns right after construction, without init_ui, the window title or show, so
// these checks see the constructor's work alone. A default that moves into init_ui would fail here
// even if the shown window still had it.
TEST(WindowState, ConstructorLeavesTheInitialValues) {
    test::WindowEnvironment env;
    auto w = env.make(false);
    EXPECT_EQ(w->comboBox_resolution->currentText(), QStringLiteral("1280x720"));
    EXPECT_EQ(w->comboBox_dev_resolution->currentText(), QStringLiteral("1280x720"));
    EXPECT_TRUE(w->checkBox_show_text->isChecked());
    EXPECT_FALSE(w->checkBox_show_time->isChecked());
    EXPECT_TRUE(w->textBrowser_status->toPlainText().isEmpty());
    EXPECT_EQ(w->final_text, QStringLiteral("时间到"));
    EXPECT_EQ(w->time_text, QStringLiteral("00:00:00"));
    EXPECT_EQ(w->target_size, std::make_pair(256, 144));
}

}  // namespace
