/*
 * Exercises the provider container from first build to disposal: sharing, watching, listening,
 * invalidating, overriding and awaiting. Providers at namespace scope are only build recipes; the
 * built values live in a ProviderContainer, so a fresh container starts with nothing built. A
 * change enters through a holder, a finished future or an invalidation, flows to dependents
 * through ref.watch, and reaches the tests through listeners that append to local vectors, whose
 * exact order is then compared. The build counters are shared globals that the fixture zeroes
 * before each test, because expected ids and fetch results are those counts. Asynchronous results
 * arrive while runTask, runLoopFor or runLoopUntil turns the event loop.
 */
#include "async/start_detached.h"
#include "tovra_vpn/presentation/providers/framework/async_notifier_provider.h"
#include "tovra_vpn/presentation/providers/framework/future_provider.h"
#include "tovra_vpn/presentation/providers/framework/notifier_provider.h"
#include "tovra_vpn/presentation/providers/framework/provider.h"
#include "tovra_vpn/presentation/providers/framework/provider_family.h"
#include "tovra_vpn/presentation/providers/framework/state_provider.h"
#include "support/run_task.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovra {
namespace {

using test::runLoopFor;
using test::runTask;
using namespace std::chrono_literals;

// A minimal state holder that starts at 0 and gives the tests a public way to assign its state.
struct Counter : StateNotifier<int> {
    Counter() : StateNotifier<int>(0) {}
    void set(int value) { setState(value); }
    // Hands the holder the very object it already holds, so the state is assigned without a new
    // object coming into being.
    void reassignSame() { setStatePtr(statePtr()); }
};

// The id records which build made the object: the first build after a reset gives 1, the second
// gives 2.
struct Service {
    int id;
};

// Counts of build runs, raised inside the provider callbacks. They span containers, so a second
// container in the same test continues the count instead of starting at 1.
int g_serviceBuilds = 0;
int g_labelBuilds = 0;
int g_fetches = 0;

// The counter goes up before the object is made, so ids start at 1.
const Provider<std::shared_ptr<Service>> serviceProvider("serviceProvider", [](Ref&) {
    ++g_serviceBuilds;
    return std::make_shared<Service>(Service{g_serviceBuilds});
});
// Reads the service through a watch, like a capability derived from a service.
const Provider<int> serviceIdProvider("serviceIdProvider", [](Ref& ref) { return ref.watch(serviceProvider)->id; });

// Returns a new holder on each build, so an invalidated counter starts again from 0.
const NotifierProvider<Counter> counterProvider("counterProvider", [](Ref&) { return std::make_shared<Counter>(); });
// Changes only when the counter's parity changes.
const Provider<std::string> parityProvider("parityProvider", [](Ref& ref) {
    // Counts every run of the build, including runs that give the same text again; the tests use
    // it to tell a rebuild from a notification.
    ++g_labelBuilds;
    return std::string(ref.watch(counterProvider) % 2 == 0 ? "even" : "odd");
});

// Starts as an empty optional, which is a real value here: setting it back to nullopt is a change
// that listeners hear.
const StateProvider<std::optional<std::string>> alertProvider("alertProvider",
                                                              [](Ref&) { return std::optional<std::string>(); });

// A fetch that waits for one event-loop turn, counting how often it runs.
QCoro::Task<int> slowValue(int value) {
    // The suspension makes the result arrive after the provider was built, so a loading state can
    // be seen first.
    co_await QCoro::sleepFor(1ms);
    co_return value;
}
// The increment happens when the build starts the fetch, not when the fetch ends, and the number
// becomes the result: the second fetch yields 2 even if the first was abandoned.
const FutureProvider<int> futureProvider("futureProvider", [](Ref&) { return slowValue(++g_fetches); });
// The last argument turns on auto-dispose: the value goes once nothing watches it. It shares
// g_fetches with futureProvider, so a test that used both would see one running count.
const FutureProvider<int> autoFutureProvider("autoFutureProvider", [](Ref&) { return slowValue(++g_fetches); }, true);
// The return type has to be written out, since a coroutine lambda cannot have a deduced one. The
// exception is thrown inside the coroutine and so travels through the task to whoever awaits it.
const FutureProvider<int> failingProvider("failingProvider", [](Ref&) -> QCoro::Task<int> {
    co_await QCoro::sleepFor(1ms);
    throw std::runtime_error("no answer");
});
// A plain provider that keeps an auto-dispose future alive by watching it.
const Provider<bool> autoWatcherProvider("autoWatcherProvider",
                                         [](Ref& ref) { return ref.watch(autoFutureProvider).hasValue(); });

// The argument takes part in the build, so each token has a starting text of its own, such as
// "mask-of-b" for "b".
const ProviderFamily<StateProvider<std::string>, std::string> perTokenProvider(
    "perTokenProvider", [](Ref&, const std::string& token) { return "mask-of-" + token; });

// Declared ahead of its definition so that cycleB can name it. Neither callback runs during static
// initialization; the loop closes only when a container reads one of them.
extern const Provider<int> cycleA;
const Provider<int> cycleB("cycleB", [](Ref& ref) { return ref.watch(cycleA) + 1; });
const Provider<int> cycleA("cycleA", [](Ref& ref) { return ref.watch(cycleB) + 1; });

class ProviderContainerTest : public ::testing::Test {
protected:
    // Runs before each test. Without it the literal ids and fetch numbers below would depend on
    // which tests ran earlier in the process. g_plain is not reset here, so tests that use it
    // assign it themselves.
    void SetUp() override { g_serviceBuilds = g_labelBuilds = g_fetches = 0; }
};

TEST_F(ProviderContainerTest, PlainValuesAreBuiltOnceAndShared) {
    ProviderContainer container;
    // Reading the derived id first builds the service through the watch; the direct reads that
    // follow must find that same object, which keeps the build count at 1.
    EXPECT_EQ(container.read(serviceIdProvider), 1);
    EXPECT_EQ(container.read(serviceProvider).get(), container.read(serviceProvider).get());
    EXPECT_EQ(container.read(serviceProvider)->id, 1);
    EXPECT_EQ(g_serviceBuilds, 1);
    // Containers are separate.
    ProviderContainer other;
    // The id is 2 because the global count went on from the first container, which proves that
    // this one ran its own build.
    EXPECT_EQ(other.read(serviceProvider)->id, 2);
}

TEST_F(ProviderContainerTest, StateHolderListenersInOrderWithPreviousAndNext) {
    ProviderContainer container;
    Counter& counter = container.notifier(counterProvider);
    // Asking for the notifier again must give the same holder, otherwise the listeners added below
    // would sit on an object the container does not use.
    EXPECT_EQ(&counter, &container.notifier(counterProvider));
    std::vector<std::string> calls;
    // Previous is dereferenced without a check because these listeners run only on a change, when
    // there is an earlier value. It can be null for a listener that fires immediately.
    counter.addListener([&](const int* previous, const int& next) {
        calls.push_back("a:" + std::to_string(*previous) + ">" + std::to_string(next));
    });
    // The returned subscription has to be kept in a variable, since its destruction ends the
    // listening.
    auto subscription = container.listen(counterProvider, [&](const int* previous, const int& next) {
        calls.push_back("b:" + std::to_string(*previous) + ">" + std::to_string(next));
    });
    counter.addListener([&](const int* previous, const int& next) {
        calls.push_back("c:" + std::to_string(*previous) + ">" + std::to_string(next));
    });
    counter.set(1);
    // The container's forwarding listener registered at build, before "a".
    EXPECT_EQ(calls, (std::vector<std::string>{"b:0>1", "a:0>1", "c:0>1"}));
    EXPECT_EQ(container.read(counterProvider), 1);
}

// State holders compare by object, not by value: replacing 0 with a fresh 0 is a change, while
// assigning the same pointer is not. Plain providers differ, as the parity test shows, where an
// equal rebuilt text is not announced.
TEST_F(ProviderContainerTest, NoNotificationForTheSameObjectButForAnEqualNewOne) {
    ProviderContainer container;
    Counter& counter = container.notifier(counterProvider);
    int heard = 0;
    auto subscription = container.listen(counterProvider, [&](const int*, const int&) { ++heard; });
    counter.reassignSame();
    EXPECT_EQ(heard, 0);
    counter.set(0);  // equal value, new object
    EXPECT_EQ(heard, 1);
}

TEST_F(ProviderContainerTest, ListenerAddedLaterAndFireImmediately) {
    ProviderContainer container;
    // The change to 5 happens before anyone listens, so it must not be replayed to the listeners
    // added next.
    container.notifier(counterProvider).set(5);
    std::vector<std::pair<std::optional<int>, int>> later, immediate;
    // A null previous is recorded as nullopt, so the vectors can tell "no earlier value" from an
    // earlier value of 0.
    auto a = container.listen(counterProvider, [&](const int* previous, const int& next) {
        later.emplace_back(previous ? std::optional(*previous) : std::nullopt, next);
    });
    auto b = container.listen(
        counterProvider,
        [&](const int* previous, const int& next) {
            immediate.emplace_back(previous ? std::optional(*previous) : std::nullopt, next);
        },
        true);
    // Without the final true argument a listener hears nothing at registration; with it, the
    // listener is called at once with a null previous and the current 5.
    EXPECT_TRUE(later.empty());
    ASSERT_EQ(immediate.size(), 1u);
    EXPECT_EQ(immediate[0], std::make_pair(std::optional<int>(), 5));
    // From here both listeners behave alike: each is told 5 to 6, whichever way it was registered.
    container.notifier(counterProvider).set(6);
    EXPECT_EQ(later.back(), std::make_pair(std::optional<int>(5), 6));
    EXPECT_EQ(immediate.back(), std::make_pair(std::optional<int>(5), 6));
}

// Notifications are queued rather than nested. While 0>1 is being delivered, the first listener
// sets 2; the second listener still hears 0>1 first, although state() already reads 2, and only
// then do both hear 1>2. Nested delivery would have shown the second listener 1>2 before 0>1.
TEST_F(ProviderContainerTest, ListenerThatAssignsWhileNotifiedSeesChangesInOrder) {
    Counter counter;
    std::vector<std::string> calls;
    counter.addListener([&](const int* previous, const int& next) {
        calls.push_back("first:" + std::to_string(*previous) + ">" + std::to_string(next));
        // The condition ends the chain: the call for 2 assigns nothing, so only two rounds take
        // place.
        if (next == 1) counter.set(2);
    });
    counter.addListener([&](const int* previous, const int& next) {
        calls.push_back("second:" + std::to_string(*previous) + ">" + std::to_string(next) +
                        " now " + std::to_string(counter.state()));
    });
    counter.set(1);
    EXPECT_EQ(calls, (std::vector<std::string>{"first:0>1", "second:0>1 now 2", "first:1>2", "second:1>2 now 2"}));
    EXPECT_EQ(counter.state(), 2);
}

// Changes to the listener list take effect during a round. The removed listener is skipped
// although its turn had not come, and the added one waits for the next change, so set(1) yields
// only "first 1" and set(2) yields "first 2" and "added 2".
TEST_F(ProviderContainerTest, ListenerAddedOrRemovedWhileNotified) {
    Counter counter;
    std::vector<std::string> calls;
    // Declared before the first listener, which captures it by reference, because the id is known
    // only once the second listener has been registered.
    Counter::ListenerId second = 0;
    counter.addListener([&](const int*, const int& next) {
        calls.push_back("first " + std::to_string(next));
        // Limited to the first change; otherwise set(2) would add a further listener.
        if (next == 1) {
            counter.removeListener(second);
            counter.addListener([&](const int*, const int& n) { calls.push_back("added " + std::to_string(n)); });
        }
    });
    second = counter.addListener([&](const int*, const int& next) { calls.push_back("second " + std::to_string(next)); });
    counter.set(1);
    counter.set(2);
    EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "first 2", "added 2"}));
}

TEST_F(ProviderContainerTest, ThrowingListenerDoesNotStopTheOthers) {
    Counter counter;
    int heard = 0;
    counter.addListener([](const int*, const int&) { throw std::runtime_error("listener broke"); });
    counter.addListener([&](const int*, const int&) { ++heard; });
    // The error reaches the caller of set only after the remaining listeners ran, and the new
    // state stays in place: a throw from set does not mean the change was undone.
    EXPECT_THROW(counter.set(1), std::runtime_error);
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(counter.state(), 1);
}

// The counter goes 0, 1, 3, so parity is built three times (even, odd, odd), but the listener
// hears one change, because the last rebuild gave an equal text.
TEST_F(ProviderContainerTest, WatcherRebuildsAndTellsOnlyRealChanges) {
    ProviderContainer container;
    std::vector<std::string> heard;
    auto subscription = container.listen(parityProvider, [&](const std::string* previous, const std::string& next) {
        heard.push_back(*previous + ">" + next);
    });
    // Listening already built the value, so this read adds nothing to the build count.
    EXPECT_EQ(container.read(parityProvider), "even");
    container.notifier(counterProvider).set(1);
    EXPECT_EQ(container.read(parityProvider), "odd");
    container.notifier(counterProvider).set(3);
    EXPECT_EQ(heard, (std::vector<std::string>{"even>odd"}));
    EXPECT_EQ(g_labelBuilds, 3);
}

// With no listener on it, a dependent is only marked out of date. Three counter changes cause no
// build at all; the next read does one, using the latest value 3, so the count goes from 1 to 2.
TEST_F(ProviderContainerTest, UnwatchedDependentBuildsAgainOnNextRead) {
    ProviderContainer container;
    EXPECT_EQ(container.read(parityProvider), "even");
    container.notifier(counterProvider).set(1);
    container.notifier(counterProvider).set(2);
    container.notifier(counterProvider).set(3);
    EXPECT_EQ(g_labelBuilds, 1);
    EXPECT_EQ(container.read(parityProvider), "odd");
    EXPECT_EQ(g_labelBuilds, 2);
}

TEST_F(ProviderContainerTest, SettableValue) {
    ProviderContainer container;
    EXPECT_EQ(container.read(alertProvider), std::nullopt);
    std::vector<std::optional<std::string>> heard;
    auto subscription = container.listen(
        alertProvider, [&](const std::optional<std::string>*, const std::optional<std::string>& next) {
            heard.push_back(next);
        });
    // For a StateProvider the notifier is a ready-made controller whose setState can be called
    // from outside, so no holder type of its own is needed.
    container.notifier(alertProvider).setState(std::string("key-1"));
    container.notifier(alertProvider).setState(std::nullopt);
    EXPECT_EQ(heard, (std::vector<std::optional<std::string>>{std::string("key-1"), std::nullopt}));
}

TEST_F(ProviderContainerTest, FutureLoadsThenHoldsDataOrError) {
    ProviderContainer container;
    std::vector<std::string> states;
    // The order of the tests matters: value() throws when the state holds an error, so it is
    // reached only after hasValue() has said yes.
    auto describe = [](const AsyncValue<int>& value) {
        return value.isLoading() ? std::string("loading")
                                 : value.hasValue() ? "data " + std::to_string(value.value()) : std::string("error");
    };
    auto subscription = container.listen(
        futureProvider, [&](const AsyncValue<int>*, const AsyncValue<int>& next) { states.push_back(describe(next)); },
        true);
    // The immediate call recorded "loading" at registration; running the loop here brings the
    // result, which adds "data 1".
    EXPECT_EQ(runTask(container.future(futureProvider)), 1);
    EXPECT_EQ(states, (std::vector<std::string>{"loading", "data 1"}));
    // Settled: the next await is immediate and fetches nothing.
    EXPECT_EQ(runTask(container.future(futureProvider)), 1);
    EXPECT_EQ(g_fetches, 1);

    // A failure shows in two ways: awaiting the future rethrows the original exception, and the
    // provider's own value keeps the error, so a later value() throws it as well.
    EXPECT_THROW(runTask(container.future(failingProvider)), std::runtime_error);
    EXPECT_TRUE(container.read(failingProvider).hasError());
    EXPECT_THROW(container.read(failingProvider).value(), std::runtime_error);
}

// A value that moving would empty: every awaiter of one build gets all of it.
const FutureProvider<std::string> textFutureProvider("textFutureProvider", [](Ref&) -> QCoro::Task<std::string> {
    co_await QCoro::sleepFor(1ms);
    co_return std::string("a text longer than the small-string buffer");
});

TEST_F(ProviderContainerTest, EveryAwaiterOfOneBuildGetsTheWholeValue) {
    ProviderContainer container;
    // Both futures are taken before the loop turns, so they wait on the same unfinished build. The
    // third, taken at the end, asks for a result that is already settled.
    auto first = container.future(textFutureProvider);
    auto second = container.future(textFutureProvider);
    const std::string expected = "a text longer than the small-string buffer";
    EXPECT_EQ(runTask(std::move(first)), expected);
    EXPECT_EQ(runTask(std::move(second)), expected);
    EXPECT_EQ(runTask(container.future(textFutureProvider)), expected);
}

TEST_F(ProviderContainerTest, InvalidateBuildsAgain) {
    ProviderContainer container;
    EXPECT_EQ(runTask(container.future(futureProvider)), 1);
    // Nobody listens yet, so invalidating just drops the value; the following await builds it anew
    // and gets fetch number 2.
    container.invalidate(futureProvider);
    EXPECT_FALSE(container.exists(futureProvider));
    EXPECT_EQ(runTask(container.future(futureProvider)), 2);

    // A watched value is built again at once and its listeners hear of it.
    std::vector<bool> loading;
    auto subscription = container.listen(futureProvider, [&](const AsyncValue<int>*, const AsyncValue<int>& next) {
        loading.push_back(next.isLoading());
    });
    // With a listener present the rebuild happens inside this call. The listener hears the loading
    // state and later the data, hence true then false, and fetch number 3 is the result.
    container.invalidate(futureProvider);
    EXPECT_TRUE(container.exists(futureProvider));
    EXPECT_EQ(runTask(container.future(futureProvider)), 3);
    EXPECT_EQ(loading, (std::vector<bool>{true, false}));
}

// A future belongs to the build it was taken from. Dropping the value neither cancels that fetch
// nor redirects the awaiter: the pending one ends with 1, and a future requested afterwards starts
// fetch 2.
TEST_F(ProviderContainerTest, AwaiterKeepsItsResultWhenTheValueIsDropped) {
    ProviderContainer container;
    auto pending = container.future(futureProvider);
    container.invalidate(futureProvider);
    EXPECT_EQ(runTask(std::move(pending)), 1);
    EXPECT_EQ(runTask(container.future(futureProvider)), 2);
}

TEST_F(ProviderContainerTest, ThrowingListenerLeavesNoAwaiterWaiting) {
    ProviderContainer container;
    auto subscription = container.listen(futureProvider, [](const AsyncValue<int>*, const AsyncValue<int>& next) {
        // Throws just as the result is delivered, which is the moment when an awaiter could be
        // left hanging if its wake-up came after the listeners and were skipped by the error.
        if (next.hasValue()) throw std::runtime_error("view broke");
    });
    EXPECT_EQ(runTask(container.future(futureProvider)), 1);
}

// The callback throws inside listen, so no subscription is returned that could be closed later.
// The container has to remove the listener itself, or the auto-dispose value would count as
// watched for good.
TEST_F(ProviderContainerTest, ImmediateListenerThatThrowsIsNotKept) {
    ProviderContainer container;
    EXPECT_THROW(
        (void)container.listen(autoFutureProvider, [](const AsyncValue<int>*, const AsyncValue<int>&) {
            throw std::runtime_error("view broke");
        }, true),
        std::runtime_error);
    // Nothing watches it any more, so it goes.
    EXPECT_FALSE(container.exists(autoFutureProvider));
    // Let the dropped fetch finish rather than leave it pending at exit.
    runLoopFor(5ms);
}

TEST_F(ProviderContainerTest, AutoDisposeFutureIsRebuiltAfterTheLastWatcherLeaves) {
    ProviderContainer container;
    {
        // Closing happens at the end of this inner scope, and the value must be gone right after
        // it, with no loop turn in between.
        auto subscription = container.listen(autoFutureProvider, [](const AsyncValue<int>*, const AsyncValue<int>&) {});
        EXPECT_EQ(runTask(container.future(autoFutureProvider)), 1);
        EXPECT_TRUE(container.exists(autoFutureProvider));
    }
    EXPECT_FALSE(container.exists(autoFutureProvider));
    auto again = container.listen(autoFutureProvider, [](const AsyncValue<int>*, const AsyncValue<int>&) {});
    // Gives 2 rather than 1 because the earlier result was discarded with its value and the new
    // listener started another fetch.
    EXPECT_EQ(runTask(container.future(autoFutureProvider)), 2);
}

// A watching provider counts as a watcher just as a listener does. The future therefore survives
// the end of the subscription, goes when autoWatcherProvider is invalidated, and is fetched again
// as number 2 by the bare future() call.
TEST_F(ProviderContainerTest, AutoDisposeKeptByADependentAndDroppedAfterAPlainRead) {
    ProviderContainer container;
    {
        auto subscription = container.listen(autoWatcherProvider, [](const bool*, const bool&) {});
        EXPECT_EQ(runTask(container.future(autoFutureProvider)), 1);
        // Gives the loop several turns after the result, so the check that follows shows the value
        // was kept by its dependent and not merely caught before a delayed disposal.
        runLoopFor(5ms);
        EXPECT_TRUE(container.exists(autoFutureProvider));
        EXPECT_TRUE(container.read(autoWatcherProvider));
    }
    // The watcher is still built (plain providers stay), so the future stays too.
    EXPECT_TRUE(container.exists(autoFutureProvider));
    container.invalidate(autoWatcherProvider);
    EXPECT_FALSE(container.exists(autoFutureProvider));

    // A read without a watcher keeps the value only until the loop turns.
    EXPECT_EQ(runTask(container.future(autoFutureProvider)), 2);
    EXPECT_FALSE(container.exists(autoFutureProvider));
}

TEST_F(ProviderContainerTest, FamilyKeepsSeparateValues) {
    ProviderContainer container;
    const auto& a = perTokenProvider("a");
    // Equal arguments give the same member object, not just an equal one. Overriding or
    // invalidating a member through a fresh call of the family relies on this.
    EXPECT_EQ(&a, &perTokenProvider("a"));
    EXPECT_NE(&a, &perTokenProvider("b"));
    // The name includes the argument. Log and error texts must not, as a later test checks, so
    // this name is unsuitable for them when the argument is a token.
    EXPECT_EQ(a.name(), "perTokenProvider(a)");
    container.notifier(perTokenProvider("a")).setState("chosen");
    EXPECT_EQ(container.read(perTokenProvider("a")), "chosen");
    EXPECT_EQ(container.read(perTokenProvider("b")), "mask-of-b");
    // Dropping "a" discards the chosen text, and the next read builds the starting text again; "b"
    // keeps its own value throughout.
    container.invalidate(perTokenProvider("a"));
    EXPECT_EQ(container.read(perTokenProvider("a")), "mask-of-a");
    EXPECT_EQ(container.read(perTokenProvider("b")), "mask-of-b");
}

// The override stores every holder it makes, so the test can look at a holder after the container
// has let go of it. The value is not watched, so the second holder appears only with the read
// after invalidation; checking made.size() before that read would find 1.
TEST_F(ProviderContainerTest, DroppedHolderIsUnmounted) {
    std::vector<std::shared_ptr<Counter>> made;
    ProviderContainer container({counterProvider.overrideWith([&](Ref&) {
        made.push_back(std::make_shared<Counter>());
        return made.back();
    })});
    container.notifier(counterProvider).set(4);
    EXPECT_TRUE(made[0]->mounted());
    container.invalidate(counterProvider);
    // An operation that still holds the old holder sees it unmounted; its
    // assignments go nowhere.
    EXPECT_FALSE(made[0]->mounted());
    made[0]->set(9);
    EXPECT_EQ(container.read(counterProvider), 0);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_TRUE(made[1]->mounted());
}

TEST_F(ProviderContainerTest, ContainerEndDisposesHoldersAndSubscriptionsOutliveIt) {
    std::shared_ptr<Counter> kept;
    // Declared outside the inner scope so that it outlives the container; closing it afterwards
    // has to be harmless, since a view may be destroyed later than the container it listened to.
    ProviderSubscription subscription;
    {
        ProviderContainer container({counterProvider.overrideWith([&](Ref&) {
            kept = std::make_shared<Counter>();
            return kept;
        })});
        subscription = container.listen(counterProvider, [](const int*, const int&) {});
        EXPECT_TRUE(kept->mounted());
    }
    EXPECT_FALSE(kept->mounted());
    EXPECT_FALSE(subscription.isOpen());
    subscription.close();
    kept->set(3);  // ignored after dispose
    // An unmounted holder can still be read and keeps its last state, here the initial 0, because
    // the assignment of 3 was ignored.
    EXPECT_EQ(kept->state(), 0);
}

// An override replaces the build, and dependents see it: the id read through serviceIdProvider is
// 42 while the real service is never built. A future overridden with a value can be awaited like a
// fetched one. Overriding the family member "x" leaves "y" with its normal build.
TEST_F(ProviderContainerTest, Overrides) {
    ProviderContainer container({
        serviceProvider.overrideWithValue(std::make_shared<Service>(Service{42})),
        futureProvider.overrideWithValue(7),
        alertProvider.overrideWithValue(std::string("preset")),
        perTokenProvider("x").overrideWith([](Ref&) { return std::make_shared<StateController<std::string>>("fixed"); }),
    });
    EXPECT_EQ(container.read(serviceIdProvider), 42);
    EXPECT_EQ(g_serviceBuilds, 0);
    EXPECT_EQ(runTask(container.future(futureProvider)), 7);
    EXPECT_EQ(container.read(alertProvider), "preset");
    EXPECT_EQ(container.read(perTokenProvider("x")), "fixed");
    EXPECT_EQ(container.read(perTokenProvider("y")), "mask-of-y");
}

TEST_F(ProviderContainerTest, RefListenLivesWithItsProvider) {
    std::vector<int> heard;
    // Declared after the vector it writes to and before the container. Locals are destroyed in
    // reverse order, so the container and its listeners go first, while both are still alive.
    const Provider<int> listening("listening", [&](Ref& ref) {
        // The result is not stored: a listener made through ref belongs to this provider's build.
        // Invalidating the provider ends it, and as nothing reads the provider again, the change
        // to 2 goes unheard.
        ref.listen(counterProvider, [&](const int*, const int& next) { heard.push_back(next); });
        return 0;
    });
    ProviderContainer container;
    container.read(listening);
    container.notifier(counterProvider).set(1);
    container.invalidate(listening);
    container.notifier(counterProvider).set(2);
    EXPECT_EQ(heard, (std::vector<int>{1}));
}

// Reading cycleA builds cycleB, which asks for cycleA while it is still being built. The container
// must notice this and throw; plain recursion would exhaust the stack.
TEST_F(ProviderContainerTest, CycleIsAnErrorNotARecursion) {
    ProviderContainer container;
    EXPECT_THROW(container.read(cycleA), std::logic_error);
    // The failed build left nothing half-built behind.
    EXPECT_FALSE(container.exists(cycleA));
    EXPECT_FALSE(container.exists(cycleB));
}

// A source the container cannot observe: a new number shows only after plainProvider is
// invalidated.
int g_plain = 10;
const Provider<int> plainProvider("plainProvider", [](Ref&) { return g_plain; });
const Provider<int> plainTwiceProvider("plainTwiceProvider", [](Ref& ref) { return ref.watch(plainProvider) * 2; });

// A throwing listener on the changed provider, on a plain one rebuilt by an
// invalidation and on a state holder: every listener is told, the dependents
// build again, then the first error reaches whoever changed the value.
TEST_F(ProviderContainerTest, ThrowingListenerStillUpdatesTheDependents) {
    // One scenario per row. Providers of different kinds have different types, so the listening
    // and the changing are wrapped in functions that need only the container.
    struct Case {
        const char* name;
        std::function<ProviderSubscription(ProviderContainer&, std::function<void()>)> listen;
        std::function<void(ProviderContainer&)> change;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"state holder",
         [](ProviderContainer& c, std::function<void()> call) {
             // The callback is captured by copy because the stored listener outlives this call.
             return c.listen(counterProvider, [call](const int*, const int&) { call(); });
         },
         [](ProviderContainer& c) { c.notifier(counterProvider).set(1); }, {"odd"}},
        {"plain",
         [](ProviderContainer& c, std::function<void()> call) {
             return c.listen(plainProvider, [call](const int*, const int&) { call(); });
         },
         [](ProviderContainer& c) {
             // Assigned before the invalidation, since the watched provider is rebuilt within that
             // call and would otherwise read 10 again.
             g_plain = 11;
             c.invalidate(plainProvider);
         },
         {"22"}},
    };
    for (const auto& test : cases) {
        g_plain = 10;
        ProviderContainer container;
        int told = 0;
        // Registered ahead of the counting listener, so a count of 1 shows that the error did not
        // cut the round short.
        auto throwing = test.listen(container, [] { throw std::runtime_error("view broke"); });
        auto counting = test.listen(container, [&] { ++told; });
        // Watched dependents are rebuilt at once, not on the next read.
        std::vector<std::string> dependents;
        // Both dependents are watched in both cases, but each change affects just one: the counter
        // going to 1 gives "odd", and g_plain going to 11 gives "22". The vector also shows that
        // the other one stayed silent.
        auto parity = container.listen(parityProvider, [&](const std::string*, const std::string& next) {
            dependents.push_back(next);
        });
        auto twice = container.listen(plainTwiceProvider, [&](const int*, const int& next) {
            dependents.push_back(std::to_string(next));
        });
        EXPECT_THROW(test.change(container), std::runtime_error) << test.name;
        EXPECT_EQ(told, 1) << test.name;
        EXPECT_EQ(dependents, test.expected) << test.name;
        // Converting to std::string compares the text; comparing two const char pointers would
        // compare addresses.
        EXPECT_EQ(container.read(parityProvider), test.name == std::string("plain") ? "even" : "odd");
        EXPECT_EQ(container.read(plainTwiceProvider), test.name == std::string("plain") ? 22 : 20);
    }
}

// A listener that changes the value it is told of, on a plain and on a future
// provider: every listener hears the changes in the order they happened.
TEST_F(ProviderContainerTest, ChangeMadeInsideAListenerReachesLaterListenersInOrder) {
    {
        g_plain = 10;
        ProviderContainer container;
        std::vector<std::string> heard;
        // Invalidates from within the notification of 10>20. The value is already 30 when the
        // second listener hears 10>20, yet that listener still gets both steps in order. The check
        // for 20 keeps the second round from invalidating again.
        auto first = container.listen(plainProvider, [&](const int* previous, const int& next) {
            heard.push_back("first:" + std::to_string(*previous) + ">" + std::to_string(next));
            if (next == 20) {
                g_plain = 30;
                container.invalidate(plainProvider);
            }
        });
        auto second = container.listen(plainProvider, [&](const int* previous, const int& next) {
            heard.push_back("second:" + std::to_string(*previous) + ">" + std::to_string(next) + " now " +
                            std::to_string(container.read(plainProvider)));
        });
        g_plain = 20;
        container.invalidate(plainProvider);
        EXPECT_EQ(heard, (std::vector<std::string>{"first:10>20", "second:10>20 now 30", "first:20>30",
                                                   "second:20>30 now 30"}));
    }
    {
        ProviderContainer container;
        std::vector<std::string> heard;
        auto describe = [](const AsyncValue<int>& value) {
            return value.isLoading() ? std::string("loading") : "data " + std::to_string(value.value());
        };
        // Invalidating here restarts the fetch while "data 1" is still being announced. The second
        // listener must hear that result before the new loading state.
        auto first = container.listen(futureProvider, [&](const AsyncValue<int>*, const AsyncValue<int>& next) {
            // The first result is refetched at once.
            if (next.hasValue() && next.value() == 1) container.invalidate(futureProvider);
        });
        auto second = container.listen(futureProvider, [&](const AsyncValue<int>* previous, const AsyncValue<int>& next) {
            heard.push_back(describe(*previous) + ">" + describe(next));
        });
        // The awaiter of the first build still gets 1, although its value was replaced during
        // delivery; the next call waits for fetch 2.
        EXPECT_EQ(runTask(container.future(futureProvider)), 1);
        EXPECT_EQ(runTask(container.future(futureProvider)), 2);
        EXPECT_EQ(heard, (std::vector<std::string>{"loading>data 1", "data 1>loading", "loading>data 2"}));
    }
}

// Sixty-four characters exceed the small-string buffer of the common standard libraries, so the
// text sits on the heap and a stale reference to it would point at freed memory.
struct Words : StateNotifier<std::string> {
    Words() : StateNotifier<std::string>(std::string(64, 'a')) {}
    void set(std::string value) { setState(std::move(value)); }
};
const NotifierProvider<Words> wordsProvider("wordsProvider", [](Ref&) { return std::make_shared<Words>(); });

// What a caller read stays valid after the next change frees the state it came from.
TEST_F(ProviderContainerTest, ReadValuesOutliveTheNextChange) {
    ProviderContainer container;
    // Both accessors must return by value. Binding the results to const references below then
    // extends the life of the copies; if they returned references, the two names would refer to
    // the state that set replaces.
    static_assert(!std::is_reference_v<decltype(container.read(wordsProvider))>);
    static_assert(!std::is_reference_v<decltype(std::declval<Words&>().state())>);
    const auto& read = container.read(wordsProvider);
    const auto& state = container.notifier(wordsProvider).state();
    container.notifier(wordsProvider).set(std::string(64, 'b'));
    EXPECT_EQ(read, std::string(64, 'a'));
    EXPECT_EQ(state, std::string(64, 'a'));
    EXPECT_EQ(container.read(wordsProvider), std::string(64, 'b'));
}

const ProviderFamily<FutureProvider<int>, std::string> secretFutureFamily(
    "secretFutureFamily", [](Ref&, const std::string&) { return slowValue(1); });
// Returns a null holder on purpose, to provoke the error text whose wording is checked below.
const ProviderFamily<NotifierProvider<Counter>, std::string> secretHolderFamily(
    "secretHolderFamily", [](Ref&, const std::string&) { return std::shared_ptr<Counter>(); });

// Family arguments (subscription tokens) never reach the log or error texts.
TEST_F(ProviderContainerTest, FamilyArgumentsStayOutOfLoggedNames) {
    const std::string token = "sub-token-0123456789";
    std::vector<std::string> logged;
    // The sink replaces a process-wide one and captures a local vector by reference, so it has to
    // be taken out before this test returns.
    setDetachedErrorSink([&](std::string_view what, std::string_view error) {
        logged.push_back(std::string(what) + ": " + std::string(error));
    });
    {
        ProviderContainer container;
        auto subscription = container.listen(secretFutureFamily(token), [](const AsyncValue<int>*, const AsyncValue<int>& next) {
            // Nobody up the call chain can catch this error, as it is thrown while a background
            // fetch delivers its result; it ends up in the sink, which makes it the first logged
            // line.
            if (next.hasValue()) throw std::runtime_error("view broke");
        });
        EXPECT_EQ(runTask(container.future(secretFutureFamily(token))), 1);
        try {
            container.notifier(secretHolderFamily(token));
            ADD_FAILURE() << "a family member without a holder was accepted";
        } catch (const std::logic_error& e) {
            logged.push_back(e.what());
        }
    }
    // Reset before the first ASSERT, which would leave the function on failure and let the sink
    // outlive the vector it writes to.
    setDetachedErrorSink({});
    ASSERT_EQ(logged.size(), 2u);
    // The family's own name must still be there, so that a log line can be traced to its provider
    // without showing the argument.
    EXPECT_NE(logged[0].find("secretFutureFamily"), std::string::npos) << logged[0];
    EXPECT_NE(logged[1].find("secretHolderFamily"), std::string::npos) << logged[1];
    for (const auto& line : logged) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

// A holder whose build waits until the test opens its gate.
class GatedNumber final : public AsyncNotifier<int> {
public:
    // The gate and the counter are shared with the test, which can open the one and read the other
    // after the holder is gone.
    GatedNumber(std::shared_ptr<bool> open, std::shared_ptr<int> resumedInHolder)
        : _open(std::move(open)), _resumedInHolder(std::move(resumedInHolder)) {}

protected:
    QCoro::Task<int> build(Ref&) override { return _wait(_open); }

private:
    // Takes the gate as a by-value parameter, which is copied into the coroutine frame. The loop
    // can then go on polling after the holder has been destroyed, without touching a member.
    QCoro::Task<int> _wait(std::shared_ptr<bool> open) {
        // Taken before the first suspension, while the holder is certain to exist; calling
        // lifetime() after the wait could already reach into a destroyed object.
        const Lifetime::Token alive = lifetime().token();
        while (!*open) co_await QCoro::sleepFor(1ms);
        // Has to come before the next line, which uses a member. If the holder has gone, the build
        // ends here and its 0 reaches no one.
        if (!alive) co_return 0;
        ++*_resumedInHolder;
        co_return 7;
    }

    std::shared_ptr<bool> _open;
    std::shared_ptr<int> _resumedInHolder;
};

TEST_F(ProviderContainerTest, ABuildStillWaitingWhenItsHolderGoesChangesNothing) {
    auto open = std::make_shared<bool>(false);
    auto resumed = std::make_shared<int>(0);
    // Weak, so that the test does not itself keep the holder alive and spoil the expiry check.
    std::weak_ptr<GatedNumber> made;
    const AsyncNotifierProvider<GatedNumber> number("number", [&](Ref&) {
        auto holder = std::make_shared<GatedNumber>(open, resumed);
        made = holder;
        return holder;
    });
    {
        // The first holder gets its value, so the gate works.
        ProviderContainer container;
        EXPECT_TRUE(container.read(number).isLoading());
        *open = true;
        // Reading again inside the condition is fine: the value is already built, so it only
        // reports whether the opened gate has let the result through.
        ASSERT_TRUE(test::runLoopUntil([&] { return container.read(number).hasValue(); }));
        EXPECT_EQ(*resumed, 1);
        *open = false;
    }
    {
        // Held by pointer so that the container can be destroyed at a chosen moment, while the
        // build is still suspended at the closed gate.
        auto container = std::make_unique<ProviderContainer>();
        (void)container->read(number);
        container.reset();
    }
    // Its waiting build did not keep the holder.
    EXPECT_TRUE(made.expired());
    *open = true;
    // The build ends once it lets go of the gate, without going on in the holder.
    EXPECT_TRUE(test::runLoopUntil([&] { return open.use_count() == 1; }));
    // Still 1 from the first container: the second build stopped at its lifetime check.
    EXPECT_EQ(*resumed, 1);
}

}  // namespace
}  // namespace tovra
