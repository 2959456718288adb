// Observable records: who is told of a change, when records are copied,
// assigned and moved, and when listeners come and go during a change.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/Observable.h"

namespace {

// The smallest observable record: one text field, whose set_title() tells the listeners.
class Card : public common::Observable {
    IVRA_OBSERVABLE_FIELD(std::string, title)
};

TEST(Observable, ACopyAssignmentOrMoveKeepsListenersWithTheRecordTheyJoined) {
    Card original;
    std::vector<std::string> heard;
    // The only listener of the test joins the original, so an entry in heard during the next steps
    // would mean that it had travelled to another record.
    original.addPropertyListener([&](const common::PropertyChange& c) {
        heard.push_back(std::get<std::string>(c.newValue));
    });

    Card copy = original;
    copy.set_title("changed on the copy");
    Card moved = std::move(copy);
    moved.set_title("changed on the moved-to record");
    Card assigned;
    assigned = original;
    assigned.set_title("changed on the assigned record");
    Card moveAssigned;
    // The temporary is a copy of the original, so this goes through a copy and then a move
    // assignment; neither may bring the listener along.
    moveAssigned = Card(original);
    moveAssigned.set_title("changed on the move-assigned record");
    EXPECT_TRUE(heard.empty());

    // Assigning onto the original keeps the original's own listeners.
    Card other;
    other.set_title("from another record");
    original = other;
    original.set_title("changed on the original");
    // One entry only: the assignment itself, which also changes the title, tells nobody; the later
    // set_title() does.
    EXPECT_EQ(heard, (std::vector<std::string>{"changed on the original"}));
    EXPECT_EQ(original.title(), "changed on the original");
}

TEST(Observable, AListenerRemovedDuringAChangeIsNotCalledForIt) {
    Card card;
    std::vector<std::string> calls;
    // Captured by reference, because the first listener is added before the second one's id is
    // known. The id is filled in before the first change.
    size_t second = 0;
    card.addPropertyListener([&](const common::PropertyChange&) {
        calls.push_back("first");
        card.removePropertyListener(second);
    });
    second = card.addPropertyListener([&](const common::PropertyChange&) { calls.push_back("second"); });
    card.addPropertyListener([&](const common::PropertyChange&) { calls.push_back("third"); });

    card.set_title("a");
    // The second listener was still registered when the change began, yet it is skipped; the
    // third, behind the removed one, is still reached.
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));
    // The first listener now removes an id that is already gone, which must do nothing.
    card.set_title("b");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "third", "first", "third"}));
}

TEST(Observable, AListenerAddedDuringAChangeWaitsForTheNextOne) {
    Card card;
    std::vector<std::string> calls;
    bool added = false;
    card.addPropertyListener([&](const common::PropertyChange& c) {
        calls.push_back("first " + std::get<std::string>(c.newValue));
        // Without this guard each change would add one more late listener.
        if (added) return;
        added = true;
        card.addPropertyListener([&](const common::PropertyChange& d) {
            calls.push_back("late " + std::get<std::string>(d.newValue));
        });
    });
    card.set_title("a");
    card.set_title("b");
    // "late a" is missing, since the listener joined while "a" was being told; "b" reaches both,
    // in the order they joined.
    EXPECT_EQ(calls, (std::vector<std::string>{"first a", "first b", "late b"}));
}

TEST(Observable, ARecordDestroyedByAListenerTellsNobodyElse) {
    auto card = std::make_unique<Card>();
    // The listener empties card, so the call goes through a plain pointer. The record dies inside
    // its own set_title(), which must not use it or its listener list afterwards.
    Card* raw = card.get();
    int later = 0;
    card->addPropertyListener([&](const common::PropertyChange&) { card.reset(); });
    card->addPropertyListener([&](const common::PropertyChange&) { ++later; });
    raw->set_title("gone");
    EXPECT_EQ(card, nullptr);
    EXPECT_EQ(later, 0);
}

TEST(Observable, AnEqualValueTellsNobody) {
    Card card;
    int calls = 0;
    card.addPropertyListener([&](const common::PropertyChange&) { ++calls; });
    card.set_title("same");
    card.set_title("same");
    // The first call changes the empty title and is told; the second finds the same text and is
    // not.
    EXPECT_EQ(calls, 1);
}

}  // namespace
