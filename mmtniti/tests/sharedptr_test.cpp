/*
 * Checks the atomic helpers and the two reference-counted pointers built for shared ownership,
 * CSharedPtr and CSmartPtr. Compile-time assertions fix which conversions exist, and the run-time
 * tests follow the use count and the number of objects destroyed. The counted test type keeps
 * static totals, which the fixture sets to zero before each test, so tests can expect absolute
 * numbers. Inner blocks end the life of pointers at a chosen point, and the totals are read after
 * them.
 */
#include <mmtniti/atomic.h>
#include <mmtniti/sharedptr.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <type_traits>
#include <vector>

using mmt::niti::CSharedPtr;
using mmt::niti::CSmartPtr;

namespace {

// Counts live and destroyed objects. A leak leaves s_live above zero, and a second deletion would
// raise s_destroyed too far. The totals are atomic because the last reference may be dropped on
// any of several threads, and the virtual destructor allows deletion through this base.
struct SCounted {
    static std::atomic<int> s_live;
    static std::atomic<int> s_destroyed;
    explicit SCounted(int v = 0) : value(v) { ++s_live; }
    virtual ~SCounted()
    {
        --s_live;
        ++s_destroyed;
    }
    int value;
};
std::atomic<int> SCounted::s_live{0};
std::atomic<int> SCounted::s_destroyed{0};

struct SDerived : SCounted {
    SDerived() : SCounted(7) {}
};

// A base without a virtual destructor: deleting a derived object through it is undefined.
struct SPlainBase {
    int tag = 0;
};
// The vector owns memory that only the destructor of this type releases, which makes deletion
// through the base matter.
struct SPlainDerived : SPlainBase {
    std::vector<int> payload{1, 2, 3};
};

// The test has to be a template: with concrete types an invalid call inside a requires expression
// is a compile error, while here it yields false.
template <typename From, typename To>
constexpr bool kStaticCastCompiles = requires(const CSharedPtr<From>& p) { p.template staticCast<To>(); };

// Upcasts to a base that cannot delete the object are refused at compile time; everything
// else still converts.
static_assert(!std::is_constructible_v<CSharedPtr<SPlainBase>, const CSharedPtr<SPlainDerived>&>);
// Assignment is asserted apart from construction, since a class can offer either without the
// other.
static_assert(!std::is_assignable_v<CSharedPtr<SPlainBase>&, const CSharedPtr<SPlainDerived>&>);
static_assert(!std::is_constructible_v<CSmartPtr<SPlainBase>, const CSmartPtr<SPlainDerived>&>);
static_assert(!kStaticCastCompiles<SPlainDerived, SPlainBase>);
// Adding const to the target must not open a way round the refusal.
static_assert(!kStaticCastCompiles<SPlainDerived, const SPlainBase>);
static_assert(std::is_constructible_v<CSharedPtr<SCounted>, const CSharedPtr<SDerived>&>);
static_assert(std::is_assignable_v<CSharedPtr<SCounted>&, const CSharedPtr<SDerived>&>);
// Only const is added and the type stays the same, so no virtual destructor is needed.
static_assert(std::is_constructible_v<CSharedPtr<const SPlainBase>, const CSharedPtr<SPlainBase>&>);
static_assert(kStaticCastCompiles<SDerived, SCounted>);
static_assert(kStaticCastCompiles<SCounted, SDerived>);
// A downcast names the more derived type, so the missing virtual destructor of the base does not
// forbid it.
static_assert(kStaticCastCompiles<SPlainBase, SPlainDerived>);
static_assert(kStaticCastCompiles<const SPlainDerived, SPlainDerived>);

class SharedPtrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SCounted::s_live = 0;
        SCounted::s_destroyed = 0;
    }
};

} // namespace

TEST(AtomicTest, OperationsReturnDocumentedValues)
{
    int32_t cell = 5;
    // The result is the value found before the call, whether or not the swap took place. A caller
    // sees success by comparing it with the expected value, here 5 against 4.
    EXPECT_EQ(mmt::niti::atomicCompareAndSwap(&cell, 4, 9), 5); // mismatch: unchanged
    EXPECT_EQ(cell, 5);
    EXPECT_EQ(mmt::niti::atomicCompareAndSwap(&cell, 5, 9), 5); // match: stored
    EXPECT_EQ(cell, 9);
    cell = 1;
    // Decrement and increment return the new value, so a result of 0 marks the release of the last
    // reference.
    EXPECT_EQ(mmt::niti::atomicDecrement(&cell), 0);
    EXPECT_EQ(mmt::niti::atomicIncrement(&cell), 1);
    EXPECT_EQ(mmt::niti::atomicLoad(&cell), 1);
}

TEST(AtomicTest, ConcurrentIncrementsAreNotLost)
{
    int32_t cell = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i)
                mmt::niti::atomicIncrement(&cell);
        });
    for (auto& th : threads)
        th.join();
    // Eight threads with 20000 steps each give 160000; an increment that was not atomic could lose
    // some.
    EXPECT_EQ(mmt::niti::atomicLoad(&cell), 8 * 20000);
}

TEST_F(SharedPtrTest, NullPointersHoldNoCount)
{
    CSharedPtr<SCounted> a;
    CSharedPtr<SCounted> b(static_cast<SCounted*>(nullptr));
    CSharedPtr<SCounted> c(b);
    EXPECT_TRUE(a.isNull());
    EXPECT_TRUE(b.isNull());
    EXPECT_TRUE(c.isNull());
    // A null pointer reports 0, and copying one does not start a count.
    EXPECT_EQ(c.useCount(), 0u);
    EXPECT_FALSE(static_cast<bool>(c));
}

TEST_F(SharedPtrTest, CopiesShareOneObjectDestroyedOnce)
{
    {
        CSharedPtr<SCounted> a(new SCounted(3));
        EXPECT_EQ(a.useCount(), 1u);
        {
            CSharedPtr<SCounted> b(a);
            CSharedPtr<SCounted> c;
            // c starts out null, so this assignment only adds a reference: a, b and c make 3.
            c = b;
            EXPECT_EQ(a.useCount(), 3u);
            EXPECT_EQ(c->value, 3);
            EXPECT_EQ(b.get(), a.get());
            EXPECT_TRUE(a == c);
        }
        EXPECT_EQ(a.useCount(), 1u);
        EXPECT_EQ(SCounted::s_destroyed.load(), 0);
    }
    EXPECT_EQ(SCounted::s_destroyed.load(), 1);
    EXPECT_EQ(SCounted::s_live.load(), 0);
}

TEST_F(SharedPtrTest, SelfAndSiblingAssignmentKeepTheCount)
{
    CSharedPtr<SCounted> a(new SCounted);
    CSharedPtr<SCounted> b(a);
    CSharedPtr<SCounted>& alias = a;
    // Both sides are the same pointer object. In the next line they are two objects that already
    // share the target, so one reference is gained and one dropped, and the count stays 2.
    a = alias;
    a = b;
    EXPECT_EQ(a.useCount(), 2u);
    EXPECT_EQ(SCounted::s_destroyed.load(), 0);
}

TEST_F(SharedPtrTest, AssigningNullReleasesTheLastReference)
{
    CSharedPtr<SCounted> a(new SCounted);
    a = CSharedPtr<SCounted>();
    EXPECT_TRUE(a.isNull());
    EXPECT_EQ(a.useCount(), 0u);
    EXPECT_EQ(SCounted::s_destroyed.load(), 1);
}

TEST_F(SharedPtrTest, AssignmentReleasesTheOldObject)
{
    CSharedPtr<SCounted> a(new SCounted(1));
    CSharedPtr<SCounted> b(new SCounted(2));
    // a was the only owner of the first object, which is destroyed here, while the second gains a
    // reference.
    a = b;
    EXPECT_EQ(SCounted::s_destroyed.load(), 1);
    EXPECT_EQ(a->value, 2);
    EXPECT_EQ(b.useCount(), 2u);
}

TEST_F(SharedPtrTest, DisposeReleasesAndNullsThisCopy)
{
    CSmartPtr<SCounted> a(new SCounted);
    CSmartPtr<SCounted> b(a);
    b.dispose();
    EXPECT_TRUE(b.isNull());
    EXPECT_EQ(a.useCount(), 1u);
    b.dispose(); // harmless twice
    a.dispose();
    EXPECT_EQ(SCounted::s_destroyed.load(), 1);
}

TEST_F(SharedPtrTest, DerivedConvertsToBaseAndDeletesVirtually)
{
    {
        CSharedPtr<SDerived> d(new SDerived);
        CSharedPtr<SCounted> base(d);
        CSharedPtr<const SCounted> constBase;
        constBase = base;
        // Three pointers of different types, one of them to const, still use one count.
        EXPECT_EQ(d.useCount(), 3u);
        EXPECT_EQ(constBase->value, 7);
    }
    EXPECT_EQ(SCounted::s_destroyed.load(), 1);
    EXPECT_EQ(SCounted::s_live.load(), 0);
}

TEST_F(SharedPtrTest, MoveTransfersWithoutTouchingTheCount)
{
    CSharedPtr<SCounted> a(new SCounted);
    CSharedPtr<SCounted> b(std::move(a));
    EXPECT_TRUE(a.isNull());
    EXPECT_EQ(b.useCount(), 1u);
    CSharedPtr<SCounted> c(b);
    // c raised the count to 2. Moving it into b drops the reference b already had and takes over
    // that of c, which leaves 1.
    b = std::move(c); // same object: the surplus reference is dropped
    EXPECT_EQ(b.useCount(), 1u);
    EXPECT_EQ(SCounted::s_destroyed.load(), 0);
}

TEST_F(SharedPtrTest, CopiesOnManyThreadsReleaseExactlyOnce)
{
    for (int round = 0; round < 20; ++round) {
        CSharedPtr<SCounted> origin(new SCounted(round));
        // Holds the threads back until they have been created, so that their copying and releasing
        // overlap.
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            // Each thread's copy is captured on the main thread while origin still holds the
            // object, so origin may be cleared later without ending its life early.
            threads.emplace_back([copy = origin, &go]() mutable {
                while (!go.load())
                    std::this_thread::yield();
                for (int i = 0; i < 2000; ++i) {
                    CSharedPtr<SCounted> local(copy);
                    CSharedPtr<SCounted> other;
                    other = local;
                }
            });
        }
        go = true;
        origin = CSharedPtr<SCounted>(); // the threads now own the object
        for (auto& th : threads)
            th.join();
        // Whichever thread drops the last reference deletes the object, and after the joins none
        // may be left.
        EXPECT_EQ(SCounted::s_live.load(), 0);
    }
    EXPECT_EQ(SCounted::s_destroyed.load(), 20);
}

TEST_F(SharedPtrTest, SmartPtrCountsPlainly)
{
    CSmartPtr<SCounted> a(new SCounted(4));
    {
        CSmartPtr<SCounted> b = a;
        EXPECT_EQ(a.useCount(), 2u);
        a = b;
        EXPECT_EQ(a.useCount(), 2u);
    }
    EXPECT_EQ(a.useCount(), 1u);
    // a is the sole owner by now, so reset destroys the old object before the new value is read.
    a.reset(new SCounted(5));
    EXPECT_EQ(SCounted::s_destroyed.load(), 1);
    EXPECT_EQ(a->value, 5);
}

TEST_F(SharedPtrTest, CastsShareTheCount)
{
    // A sibling of SDerived: both derive from SCounted, but neither is the other, so the dynamic
    // cast to it must fail.
    struct SOther : SCounted {};
    {
        CSharedPtr<SCounted> base(new SDerived);
        CSharedPtr<SDerived> derived = base.dynamicCast<SDerived>();
        ASSERT_FALSE(derived.isNull());
        EXPECT_EQ(derived->value, 7);
        EXPECT_EQ(base.useCount(), 2u);
        CSharedPtr<SOther> wrong = base.dynamicCast<SOther>();
        EXPECT_TRUE(wrong.isNull());
        // The failed cast gave a null pointer and took no reference.
        EXPECT_EQ(base.useCount(), 2u);
        CSharedPtr<const SCounted> constView = derived.staticCast<const SCounted>();
        CSharedPtr<SCounted> mutableAgain = constView.staticCast<SCounted>();
        EXPECT_EQ(mutableAgain.get(), base.get());
        // The owners are base, derived, constView and mutableAgain.
        EXPECT_EQ(base.useCount(), 4u);
        base = CSharedPtr<SCounted>();
        // Clearing base leaves three owners, so the object lives on.
        EXPECT_EQ(SCounted::s_destroyed.load(), 0);
        EXPECT_TRUE(CSharedPtr<SCounted>().dynamicCast<SDerived>().isNull());
        CSmartPtr<SCounted> smart(new SDerived);
        // The temporary made by the cast is the second owner and is gone when the statement ends.
        EXPECT_EQ(smart.dynamicCast<SDerived>().useCount(), 2u);
    }
    // One object was held by the shared pointers and one by smart, and each is destroyed once when
    // the block ends.
    EXPECT_EQ(SCounted::s_destroyed.load(), 2);
    EXPECT_EQ(SCounted::s_live.load(), 0);
}
