/*
 * Drives real GTK message boxes from the outside. A worker thread calls the blocking show, while
 * the main thread turns the loop until the box is among GTK's top-level windows, inspects it and
 * sends the response a user would give. The worker then stores the answer in an optional owned by
 * the test, which is compared after the thread is joined.
 */
#include "platform/linux/message_boxes_gtk.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/glib_loop.h"

namespace velorin {
namespace {

std::vector<GtkMessageDialog*> open_boxes() {
  std::vector<GtkMessageDialog*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      out.push_back(GTK_MESSAGE_DIALOG(l->data));
  // Frees only the list cells; the windows still belong to GTK.
  g_list_free(all);
  return out;
}

std::string text_of(GtkMessageDialog* box) {
  gchar* text = nullptr;
  // g_object_get hands out a copy of the string, which has to be freed here.
  g_object_get(box, "text", &text, nullptr);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

class GtkMessageBoxesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "GTK needs a display";
  }
  void TearDown() override {
    // Destroying a thread that is still joinable ends the process. Tests that join a caller
    // themselves take it out of the vector, as a second join would throw.
    for (std::thread& t : callers) t.join();
  }
  // Shows a box from another thread, as the blocking pool does.
  void show_from_worker(std::optional<MessageAnswer>& into, std::string text,
                        MessageButtons buttons, MessageIcon icon) {
    // The answer is captured by reference and must outlive the thread; the text is copied, because
    // the parameter is gone once this method returns.
    callers.emplace_back(
        [this, &into, text, buttons, icon] { into = boxes.show("Velorin", text, buttons, icon); });
  }

  testing::GlibTestLoop loop;
  GtkMessageBoxes boxes{loop};
  std::vector<std::thread> callers;
};

TEST_F(GtkMessageBoxesTest, ShowsTheBoxAndReturnsTheButtonChosen) {
  struct Case {
    MessageButtons buttons;
    MessageIcon icon;
    GtkMessageType type;
    gint response;  // what the user does
    MessageAnswer answer;
  };
  const Case cases[] = {
      {MessageButtons::Ok, MessageIcon::Info, GTK_MESSAGE_INFO, GTK_RESPONSE_OK, MessageAnswer::Ok},
      {MessageButtons::Ok, MessageIcon::Error, GTK_MESSAGE_ERROR, GTK_RESPONSE_DELETE_EVENT,
       MessageAnswer::Ok},
      {MessageButtons::YesNo, MessageIcon::Warning, GTK_MESSAGE_WARNING, GTK_RESPONSE_YES,
       MessageAnswer::Yes},
      {MessageButtons::YesNo, MessageIcon::Info, GTK_MESSAGE_INFO, GTK_RESPONSE_NO,
       MessageAnswer::No},
      {MessageButtons::YesNo, MessageIcon::Info, GTK_MESSAGE_INFO, GTK_RESPONSE_DELETE_EVENT,
       MessageAnswer::No},  // closed without an answer
  };
  // The %s and the tags must come back unchanged, which shows that the text is used neither as a
  // format string nor as markup.
  const std::string text = "A new version 0.7.0 is ready (you have 0.6.18).\n\n<b>%s & more</b>";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    std::optional<MessageAnswer> answer;
    show_from_worker(answer, text, c.buttons, c.icon);
    // The box is made while the loop turns, so the test waits for it before taking element 0.
    ASSERT_TRUE(testing::pump_until([] { return open_boxes().size() == 1; }));
    GtkMessageDialog* box = open_boxes()[0];
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "Velorin");
    EXPECT_EQ(text_of(box), text);
    GtkMessageType type{};
    g_object_get(box, "message-type", &type, nullptr);
    EXPECT_EQ(type, c.type);
    const bool asks = c.buttons == MessageButtons::YesNo;
    EXPECT_EQ(gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_YES) != nullptr,
              asks);
    EXPECT_EQ(gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK) != nullptr,
              !asks);
    EXPECT_FALSE(answer.has_value()) << "answered before the user chose";

    // Emits the response signal within this call. The join that follows does not turn the loop, so
    // the worker must already be able to finish.
    gtk_dialog_response(GTK_DIALOG(box), c.response);
    callers.back().join();
    callers.pop_back();
    EXPECT_EQ(answer, c.answer);
    // The next case expects exactly one open box, so this one has to be gone first.
    EXPECT_TRUE(testing::pump_until([] { return open_boxes().empty(); }));
  }
}

TEST_F(GtkMessageBoxesTest, TwoBoxesAreOpenAtOnceAndEachGetsItsOwnAnswer) {
  std::optional<MessageAnswer> first, second;
  show_from_worker(first, "first", MessageButtons::YesNo, MessageIcon::Info);
  show_from_worker(second, "second", MessageButtons::YesNo, MessageIcon::Info);
  // Two visible boxes at once are possible only if the first show, still waiting for its answer,
  // does not hold up the second.
  ASSERT_TRUE(testing::pump_until([] { return open_boxes().size() == 2; }));
  // The boxes are told apart by their text, since their order in GTK's list says nothing about
  // which thread opened them. Opposite answers would reveal a mix-up.
  for (GtkMessageDialog* box : open_boxes())
    gtk_dialog_response(GTK_DIALOG(box),
                        text_of(box) == "first" ? GTK_RESPONSE_NO : GTK_RESPONSE_YES);
  for (std::thread& t : callers) t.join();
  callers.clear();
  EXPECT_EQ(first, MessageAnswer::No);
  EXPECT_EQ(second, MessageAnswer::Yes);
}

}  // namespace
}  // namespace velorin
