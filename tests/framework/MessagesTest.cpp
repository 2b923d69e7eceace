// The message manager: delivery by exact message class, in subscription order; changes of
// the subscriptions during a delivery; disposal of sent messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/classes/Events.h"
#include "framework/classes/Messages.h"

namespace quorvel {
namespace messages_test {

// Empty message classes whose only job is to be told apart by type.
class TResetMessage : public TMessage {};
class TScaleMessage : public TValueMessage<float> {
public:
  using TValueMessage<float>::TValueMessage;
};
// Derives from TResetMessage so the test can show that a subclass does not reach TResetMessage's
// listeners.
class TDerivedResetMessage : public TResetMessage {};

// Counts TCountedMessage destructions, so a test can see whether the manager disposed of a message
// it was sent.
int GDisposed = 0;
class TCountedMessage : public TMessage {
public:
  ~TCountedMessage() override { ++GDisposed; }
};

TEST(MessagesTest, DeliversToSubscribersOfTheExactClassInOrder) {
  TMessageManager m;
  std::vector<std::string> log;
  m.SubscribeToMessage<TResetMessage>([&](TObject*, const TMessage&) { log.push_back("reset 1"); });
  const int id = m.SubscribeToMessage<TResetMessage>([&](TObject*, const TMessage&) { log.push_back("reset 2"); });
  m.SubscribeToMessage<TScaleMessage>([&](TObject*, const TMessage& msg) {
    log.push_back("scale " + std::to_string(static_cast<const TScaleMessage&>(msg).GetValue()));
  });
  TResetMessage reset;
  m.SendMessage(nullptr, reset);
  // Sent by pointer with no third argument, the manager disposes of it; the last test relies on
  // this.
  m.SendMessage(nullptr, new TScaleMessage(1.5f));
  m.SendMessage(nullptr, TDerivedResetMessage());  // no subscriber of its own class
  m.Unsubscribe<TResetMessage>(id);
  m.Unsubscribe<TResetMessage>(id);      // unknown now: nothing
  m.Unsubscribe<TScaleMessage>(12345);  // never known: nothing
  m.SendMessage(nullptr, reset);
  // The first send reaches both reset listeners in subscription order. After id is removed, the
  // last send reaches only "reset 1". The scale value 1.5 prints as "1.500000" through
  // std::to_string.
  EXPECT_EQ(log, (std::vector<std::string>{"reset 1", "reset 2", "scale 1.500000", "reset 1"}));
  EXPECT_EQ(m.ListenerCount(typeid(TResetMessage)), 1);
}

TEST(MessagesTest, SubscriptionsChangedDuringDeliveryApplyAtOnce) {
  TMessageManager m;
  std::vector<std::string> log;
  int second = 0, own = 0;
  // The lambda captures own and second by reference, so it reads the ids assigned by these two
  // statements when it is finally called.
  own = m.SubscribeToMessage<TResetMessage>([&](TObject*, const TMessage&) {
    log.push_back("first");
    m.Unsubscribe<TResetMessage>(own);     // itself
    m.Unsubscribe<TResetMessage>(second);  // one not yet called
    m.SubscribeToMessage<TResetMessage>([&](TObject*, const TMessage&) { log.push_back("late"); });
  });
  second = m.SubscribeToMessage<TResetMessage>([&](TObject*, const TMessage&) { log.push_back("second"); });
  m.SendMessage(nullptr, TResetMessage());
  // "second" was removed before its turn and "late" was added during the delivery, so neither is
  // called in this one.
  EXPECT_EQ(log, (std::vector<std::string>{"first"}));
  m.SendMessage(nullptr, TResetMessage());
  // The next delivery reaches only "late": "first" removed itself.
  EXPECT_EQ(log, (std::vector<std::string>{"first", "late"}));
}

// Many listeners leaving in any order, some while a message is delivered: the others hear it
// in the order they subscribed, the count follows, and an id gone already changes nothing.
TEST(MessagesTest, ManyLeavingKeepTheOthersInOrder) {
  constexpr int N = 40;
  struct TRow {
    const char* Name;
    std::vector<int> Gone;  // indices, in the order they unsubscribe
    bool DuringDelivery;    // the first listener unsubscribes them when it hears the message
  };
  // allButLast runs from 38 down to 0; middle, made below, is 1 to 38. Both leave listener 39 in
  // place.
  std::vector<int> all(N), backwards(N), evens, allButLast(N - 1);
  for (int i = 0; i < N; ++i) {
    all[size_t(i)] = i;
    backwards[size_t(i)] = N - 1 - i;
    if (i % 2 == 0) evens.push_back(i);
  }
  for (int i = 0; i < N - 1; ++i) allButLast[size_t(i)] = N - 2 - i;
  std::vector<int> middle(all.begin() + 1, all.end() - 1);
  const std::vector<TRow> rows = {{"first made first", all, false},
                                  {"last made first", backwards, false},
                                  {"every other", evens, false},
                                  {"all but the last, backwards", allButLast, false},
                                  {"all between first and last, while delivering", middle, true}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TMessageManager m;
    std::vector<int> ids(N), heard;
    for (int i = 0; i < N; ++i)
      ids[size_t(i)] = m.SubscribeToMessage<TResetMessage>([&, i](TObject*, const TMessage&) {
        heard.push_back(i);
        // In the last row, listener 0 removes 1 to 38 before they are called, so heard must be
        // exactly {0, 39}.
        if (i == 0 && row.DuringDelivery)
          for (int gone : row.Gone) m.Unsubscribe<TResetMessage>(ids[size_t(gone)]);
      });
    if (!row.DuringDelivery)
      for (int gone : row.Gone) m.Unsubscribe<TResetMessage>(ids[size_t(gone)]);
    std::vector<int> want;
    for (int i = 0; i < N; ++i)
      if (std::find(row.Gone.begin(), row.Gone.end(), i) == row.Gone.end()) want.push_back(i);
    m.SendMessage(nullptr, TResetMessage());
    EXPECT_EQ(heard, want);
    EXPECT_EQ(m.ListenerCount(typeid(TResetMessage)), int(want.size()));
    // Removing the same ids a second time must not change the count.
    for (int gone : row.Gone) m.Unsubscribe<TResetMessage>(ids[size_t(gone)]);
    EXPECT_EQ(m.ListenerCount(typeid(TResetMessage)), int(want.size())) << "an id gone already";
    // A listener subscribed last is called after every remaining one, so N is appended to want.
    m.SubscribeToMessage<TResetMessage>([&](TObject*, const TMessage&) { heard.push_back(N); });
    heard.clear();
    m.SendMessage(nullptr, TResetMessage());
    want.push_back(N);
    EXPECT_EQ(heard, want) << "a new listener hears last";
  }
}

TEST(MessagesTest, SentMessageIsDisposedAlsoWhenAListenerRaises) {
  TMessageManager m;
  GDisposed = 0;
  m.SubscribeToMessage<TCountedMessage>([](TObject*, const TMessage&) { throw EAbort("listener failed"); });
  // The exception passes through SendMessage, yet the message it was given by pointer is still
  // destroyed once.
  EXPECT_THROW(m.SendMessage(nullptr, new TCountedMessage()), EAbort);
  EXPECT_EQ(GDisposed, 1);
  TCountedMessage kept;
  // With false the manager does not dispose of the message: the count stays 1, and kept is
  // destroyed only when the test ends.
  EXPECT_THROW(m.SendMessage(nullptr, &kept, false), EAbort);
  EXPECT_EQ(GDisposed, 1);
  m.SendMessage(nullptr, nullptr);  // nothing to send
}

TEST(MessagesTest, DefaultManagerIsOneInstance) {
  EXPECT_EQ(&TMessageManager::DefaultManager(), &TMessageManager::DefaultManager());
}

TEST(EventsTest, UnassignedEventDoesNothingAndPlainHandlersDropTheMethodName) {
  // An unassigned event does nothing when called, and a return type answers its default value (0
  // for int).
  TNotifyEvent e;
  EXPECT_FALSE(e.Assigned());
  e(nullptr);  // no-op
  TEvent<int(int)> twice;
  EXPECT_EQ(twice(4), 0);
  int calls = 0;
  e.Bind("FormCreate", [&](TObject*) { ++calls; });
  e(nullptr);
  EXPECT_EQ(calls, 1);
  // Bind keeps a method name with the handler; assigning a plain callable clears it to empty.
  EXPECT_EQ(e.MethodName(), "FormCreate");
  e = [&](TObject*) { calls += 10; };
  EXPECT_EQ(e.MethodName(), "");
  e(nullptr);
  EXPECT_EQ(calls, 11);
  // Assigning nullptr unassigns the event again, so it converts to false.
  e = nullptr;
  EXPECT_FALSE(e);
}

}  // namespace messages_test
}  // namespace quorvel
