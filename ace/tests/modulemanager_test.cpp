/*
 * Exercises the module registry in two settings: the process-wide instance, filled from statically
 * announced factories, and local registries that makeManager fills through a callback. The test
 * modules carry an id and description, hand out fresh instances and count destructions, so a
 * shared prototype can be told from a created copy. Lookups go by identifier, by interface or by
 * both, and failures are checked through the returned pointer and the captured log. The
 * process-wide tests share one registry and need their factories announced before its first use.
 */
#include <ace/ace_modulemanager.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <ace/ace_datamap.h>
#include <ace/ace_keys.h>
#include <hfxtest/logcapture.h>

using namespace mmt::ace;
using mmt::niti::CSharedPtr;

namespace {

using hfx::test::CLogCapture;

// The registered prototypes less the engine's built-in modules ("orvane." identifiers), which
// every program that links ace carries.
std::vector<CSharedConstModule> testModules(const CModuleManager& manager)
{
    // Goes through the public listing, so the order of the result is the registry's own order; the
    // AnnouncedModulesRegisterByOrder test relies on that.
    std::vector<CSharedConstModule> all;
    manager.modules(all);
    std::vector<CSharedConstModule> out;
    for (const CSharedConstModule& m : all) {
        SModuleInfo info;
        // rfind with start position 0 can match only at the beginning, which makes it a prefix
        // test. A module that cannot report its info is dropped too.
        if (m->getModuleInfo(info) && info.id.rfind("orvane.", 0) != 0)
            out.push_back(m);
    }
    return out;
}

// Counts destructor runs across every CTestModule instantiation in the process. It is atomic
// because the threaded tests destroy instances concurrently, and a test must compare it with a
// value taken beforehand, not with zero.
std::atomic<int> g_destroyed{0};

// Two test interfaces, as the engine's IJitterBuffer / IAudioTimeScaler would be.
class ITestBuffer : public IModule {};
// A separate type from ITestBuffer although both are empty: lookups by interface tell modules
// apart by dynamic type alone.
class ITestScaler : public IModule {};
// Implemented by none of the test modules, so a lookup for it takes the path where nothing
// matches.
class ITestAbsent : public IModule {};

// Module whose interface is the template parameter, so one body serves as either a buffer or a
// scaler. Setting nullInstances makes a prototype that registers normally but whose newInstance()
// fails.
template <typename Interface>
class CTestModule : public Interface {
public:
    explicit CTestModule(std::string id, std::string description = "Test Module", bool nullInstances = false)
        : m_id(std::move(id)), m_description(std::move(description)), m_nullInstances(nullInstances)
    {
    }
    ~CTestModule() override { ++g_destroyed; }

    // The fixed version and API number reappear in the registration log lines, for example "test.a
    // (API V1): First V0.1".
    bool getModuleInfo(SModuleInfo& info) const override
    {
        info.id = m_id;
        info.description = m_description;
        info.version = "0.1";
        info.apiVersion = 1;
        return true;
    }
    // Passes on only the id and description. The configuration starts empty in the new object, and
    // nullInstances falls back to false. Each call allocates, and the caller has to take
    // ownership.
    IModule* newInstance() const override { return m_nullInstances ? nullptr : new CTestModule(m_id, m_description); }
    void getConfig(CDataMap& config) const override { config = m_config; }
    bool setConfig(CDataMap& config) override
    {
        m_config = config;
        return true;
    }
    // The members set here are inherited from a base that depends on the template parameter, so
    // they need this-> for the compiler to look them up there.
    void setStreamId(const CSharedStreamId& streamId) override { this->m_streamId = streamId; }
    void setMonitorCore(const CSharedMonitorCore& core) override { this->m_monitorCore = core; }
    void setMonitorNodeId(uint32_t nodeId) override { this->m_monitorNodeId = nodeId; }

    // The identity is const, so several threads can call getModuleInfo() on one shared prototype
    // without a lock.
    const std::string m_id;
    const std::string m_description;
    const bool m_nullInstances;
    CDataMap m_config;
};

using CBufferModule = CTestModule<ITestBuffer>;
using CScalerModule = CTestModule<ITestScaler>;

// Announced for the process-wide registry. Lower order registers first; so the order-5 module
// wins the shared identifier although it is announced after the order-7 one, and of two equal
// orders the first announced wins.
class CStaticBuffer : public CBufferModule {
public:
    CStaticBuffer() : CBufferModule("test.static.buffer", "Static Buffer") {}
};
class CStaticLate : public CScalerModule {
public:
    CStaticLate() : CScalerModule("test.static.shared", "announced first, order 7") {}
};
class CStaticEarly : public CScalerModule {
public:
    CStaticEarly() : CScalerModule("test.static.shared", "announced second, order 5") {}
};
// Ties with CStaticTieSecond on both identifier and order, which leaves the order of announcement
// to decide.
class CStaticTieFirst : public CScalerModule {
public:
    CStaticTieFirst() : CScalerModule("test.static.tie", "tie first") {}
};
// Implements ITestBuffer, unlike the module it ties with. If it were registered,
// findModule<ITestBuffer>() on the process-wide registry would see two candidates and return
// nothing.
class CStaticTieSecond : public CBufferModule {
public:
    CStaticTieSecond() : CBufferModule("test.static.tie", "tie second") {}
};

// A factory that yields no module. It is announced once before the registry is filled and once
// after, to cover both outcomes.
IModule* makeNothing()
{
    return nullptr;
}

} // namespace

// The second argument is the order. These five announcements leave three modules: the buffer at 3,
// the shared identifier from the order-5 class instead of the order-7 one, and the tie from the
// first of the two at 9.
ACE_REGISTER_STATIC_MODULE(CStaticBuffer, 3)
ACE_REGISTER_STATIC_MODULE(CStaticLate, 7)
ACE_REGISTER_STATIC_MODULE(CStaticEarly, 5)
ACE_REGISTER_STATIC_MODULE(CStaticTieFirst, 9)
ACE_REGISTER_STATIC_MODULE(CStaticTieSecond, 9)

namespace {

// Runs during static initialization, ahead of the tests and so ahead of the first instance() call.
// The result is kept because no assertion can be made at this point; a test checks it later.
const bool g_nullFactoryAnnounced = addStaticModuleFactory(1, &makeNothing);

// A registry filled with the given modules, in this order.
CModuleManager makeManager(const std::vector<CSharedModule>& modules, std::vector<bool>* results = nullptr)
{
    // The callback captures by reference, so it may run only while this function is active. The
    // constructor therefore has to fill the registry before it returns, and callers read the
    // results straight afterwards.
    return CModuleManager([&](IModuleInfoHandler& handler) {
        for (const CSharedModule& m : modules) {
            const bool ok = handler.registerModule(m);
            if (results)
                results->push_back(ok);
        }
    });
}

// First: several threads race into the first call of instance() and then use the registry.
TEST(ModuleManagerProcessWide, ConcurrentFirstUseAndLookups)
{
    // The tests after this one also call instance(), so the race into its first call exists only
    // while this test runs ahead of them.
    constexpr int kThreads = 8;
    std::mutex mutex;
    std::condition_variable cv;
    bool go = false;
    std::atomic<int> failures{0};
    // Sized up front so that each thread writes its own element; no lock is needed and the vector
    // does not reallocate under the threads.
    std::vector<CModuleManager*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                // The predicate covers a thread that arrives after go is set: it passes straight
                // through instead of waiting for a notification that has already been sent.
                cv.wait(lock, [&] { return go; });
            }
            CModuleManager& manager = CModuleManager::instance();
            seen[t] = &manager;
            for (int i = 0; i < 200; ++i) {
                CSharedConstModule prototype = manager.findModule("test.static.buffer");
                CSharedModule made = manager.createModule("test.static.buffer");
                CSharedPtr<ITestBuffer> typed = manager.createModule<ITestBuffer>("test.static.buffer");
                CSharedPtr<const ITestBuffer> byType = manager.findModule<ITestBuffer>();
                const std::vector<CSharedConstModule> all = testModules(manager);
                // Any wrong answer counts as one failure for the round: an empty pointer, a
                // created module that is really the prototype, a listing of other than four test
                // modules, or a lookup by type that finds a different object than the lookup by
                // id.
                if (!prototype || !made || !typed || made.get() == prototype.get() || all.size() != 4 ||
                    byType.get() != dynamic_cast<const ITestBuffer*>(prototype.get()))
                    ++failures;
            }
        });
    }
    {
        // The flag changes under the mutex, so a waiter cannot test it, find it false and then
        // miss the notification before it goes to sleep.
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
    }
    cv.notify_all();
    for (auto& th : threads)
        th.join();
    // The workers only count, and the assertions run here once they have been joined.
    EXPECT_EQ(failures.load(), 0);
    for (CModuleManager* m : seen)
        EXPECT_EQ(m, &CModuleManager::instance());
}

TEST(ModuleManagerProcessWide, AnnouncedModulesRegisterByOrder)
{
    ASSERT_TRUE(g_nullFactoryAnnounced); // its empty module is refused quietly
    CModuleManager& manager = CModuleManager::instance();

    const std::vector<CSharedConstModule> all = testModules(manager);
    // "test.static.library" comes from a library of its own (librarymodule.cpp), linked whole.
    ASSERT_EQ(all.size(), 4u);
    std::vector<std::string> ids;
    for (const auto& m : all) {
        SModuleInfo info;
        ASSERT_TRUE(m->getModuleInfo(info));
        ids.push_back(info.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"test.static.buffer", "test.static.library", "test.static.shared",
                                             "test.static.tie"}));

    SModuleInfo info;
    // Two classes announced this identifier, so only the description reveals which one was
    // registered.
    manager.findModule("test.static.shared")->getModuleInfo(info);
    EXPECT_EQ(info.description, "announced second, order 5");
    manager.findModule("test.static.tie")->getModuleInfo(info);
    EXPECT_EQ(info.description, "tie first");

    // Too late once the registry is filled.
    CLogCapture capture;
    EXPECT_FALSE(addStaticModuleFactory(10, &makeNothing));
    EXPECT_TRUE(capture.has("not registered")) << capture.debug();
}

TEST(ModuleManagerProcessWide, IdentifiersTheReceiverAsksForAreAbsent)
{
    CModuleManager& manager = CModuleManager::instance();
    // Both identifiers have the built-in prefix, so this shows that particular names are missing,
    // not that built-in modules are absent.
    for (const char* id : {"orvane.ace.pdbsbjb", "orvane.ace.simpleplc"}) {
        CLogCapture capture;
        EXPECT_FALSE(manager.createModule(id));
        EXPECT_FALSE(manager.isRegistered(id));
        EXPECT_TRUE(capture.has(std::string("modulemanager:: 3:: no module found for id=") + id)) << capture.debug();
    }
}

TEST(ModuleManager, RegistrationRefusesDuplicatesAndEmptyPointers)
{
    // The raw pointer is kept for the identity check below, while firstPtr owns the object.
    auto* first = new CBufferModule("test.a", "First");
    CSharedModule firstPtr(first);
    CSharedModule second(new CBufferModule("test.a", "Second"));
    std::vector<bool> results;
    CLogCapture capture;
    // The capture has to exist before this call because the lines under test are written during
    // registration. The temporary vector holding copies of the pointers is gone when the statement
    // ends, which matters for the use count checked last.
    CModuleManager manager = makeManager({firstPtr, CSharedModule(), second}, &results);

    EXPECT_EQ(results, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(manager.findModule("test.a").get(), first);
    EXPECT_TRUE(capture.has("modulemanager:: 4:: registered static module: test.a (API V1): First V0.1"))
        << capture.debug();
    EXPECT_TRUE(capture.has(
        "modulemanager:: 1:: registering static module failed (id already used): test.a (API V1): Second V0.1"))
        << capture.debug();
    // The empty pointer leaves no line of its own: two lines in all.
    size_t lines = 0;
    for (char c : capture.debug())
        lines += c == '\n';
    EXPECT_EQ(lines, 2u);
    // The refused module has only its caller as owner.
    EXPECT_EQ(second.useCount(), 1u);
}

TEST(ModuleManager, ListsInByteWiseIdentifierOrder)
{
    // Registered out of order on purpose, so that the sorted listing cannot come from insertion
    // order.
    CModuleManager manager = makeManager({CSharedModule(new CBufferModule("orvane.coreaudio.aaceldenc")),
                                          CSharedModule(new CBufferModule("orvane.ace.pdbfbjb")),
                                          CSharedModule(new CBufferModule("Zeta")),
                                          CSharedModule(new CBufferModule("orvane.ace.acertppacker")),
                                          CSharedModule(new CBufferModule("orvane.ace.acertpdepacker"))});
    // Starts with an unrelated entry to show that modules() replaces the contents of the vector
    // instead of appending.
    std::vector<CSharedConstModule> all{CSharedConstModule(new CScalerModule("stale"))};
    manager.modules(all);
    std::vector<std::string> ids;
    for (const auto& m : all) {
        SModuleInfo info;
        m->getModuleInfo(info);
        ids.push_back(info.id);
    }
    // Upper case sorts ahead of lower case byte by byte, so "Zeta" leads. The two names starting
    // with "acertp" are decided by the next letter, d before p.
    EXPECT_EQ(ids, (std::vector<std::string>{"Zeta", "orvane.ace.acertpdepacker", "orvane.ace.acertppacker",
                                             "orvane.ace.pdbfbjb", "orvane.coreaudio.aaceldenc"}));
}

TEST(ModuleManager, FindSharesThePrototypeCreateMakesFreshDefaults)
{
    auto* prototype = new CBufferModule("orvane.ace.pdbfbjb");
    CSharedModule prototypePtr(prototype);
    CDataMap config;
    // Gives the prototype a setting that a default instance lacks, so that copying it would show
    // up at the end of the test.
    config.set(s_frameSize, uint32_t(960));
    ASSERT_TRUE(prototype->setConfig(config));
    CModuleManager manager = makeManager({prototypePtr});

    EXPECT_EQ(manager.findModule("orvane.ace.pdbfbjb").get(), prototype);
    EXPECT_EQ(manager.findModule("orvane.ace.pdbfbjb").get(), manager.findModule("orvane.ace.pdbfbjb").get());

    CSharedModule a = manager.createModule("orvane.ace.pdbfbjb");
    CSharedModule b = manager.createModule("orvane.ace.pdbfbjb");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_NE(a.get(), static_cast<IModule*>(prototype));
    // The caller is the sole owner: the registry keeps no reference to the instances it creates.
    EXPECT_EQ(a.useCount(), 1u);
    CDataMap made;
    a->getConfig(made);
    EXPECT_FALSE(made.contains(s_frameSize)); // configuration is not copied
}

TEST(ModuleManager, UnknownIdentifiersLogAtTheirLevels)
{
    // An unknown id is logged at level 4 by findModule and at level 3 by createModule, while
    // hasModule stays silent. Each call gets its own capture so that the lines cannot mix.
    CModuleManager manager = makeManager({});
    {
        CLogCapture capture;
        EXPECT_FALSE(manager.findModule("no.such"));
        EXPECT_TRUE(capture.has("modulemanager:: 4:: no module found for id=no.such")) << capture.debug();
    }
    {
        CLogCapture capture;
        EXPECT_FALSE(manager.createModule("no.such"));
        EXPECT_TRUE(capture.has("modulemanager:: 3:: no module found for id=no.such")) << capture.debug();
    }
    {
        CLogCapture capture;
        EXPECT_FALSE(manager.hasModule("no.such"));
        EXPECT_EQ(capture.debug(), "");
    }
}

TEST(ModuleManager, NullInstancesAreReported)
{
    // Registration succeeds, because a module that cannot produce instances is noticed only when
    // one is requested.
    CModuleManager manager = makeManager({CSharedModule(new CBufferModule("test.null", "Null", true))});
    {
        CLogCapture capture;
        EXPECT_FALSE(manager.createModule("test.null"));
        EXPECT_TRUE(capture.has("modulemanager:: 3:: failed to create new module instance: 0")) << capture.debug();
    }
    {
        CLogCapture capture;
        EXPECT_FALSE(manager.createModule<ITestBuffer>("test.null"));
        // The typed overload logs under "ModuleManager", the untyped one under "modulemanager";
        // the difference in case is part of the expected text.
        EXPECT_TRUE(capture.has("ModuleManager:: 3:: failed to create new module instance: 0")) << capture.debug();
    }
    EXPECT_FALSE(manager.createModule<ITestBuffer>());
}

TEST(ModuleManager, GenericLookupsByInterface)
{
    // One buffer and two scalers give a lookup by interface its three cases: a single match,
    // several matches and, for ITestAbsent, none.
    auto* buffer = new CBufferModule("orvane.ace.pdbfbjb");
    CModuleManager manager = makeManager({CSharedModule(buffer), CSharedModule(new CScalerModule("test.scaler.1")),
                                          CSharedModule(new CScalerModule("test.scaler.2"))});
    {
        CLogCapture capture;
        CSharedPtr<const ITestBuffer> found = manager.findModule<ITestBuffer>();
        EXPECT_EQ(found.get(), buffer);
        EXPECT_FALSE(manager.findModule<ITestAbsent>());
        EXPECT_EQ(capture.debug(), ""); // none registered: no line
    }
    {
        CLogCapture capture;
        // With two candidates the registry does not pick one; both calls return an empty pointer
        // and the ambiguity is logged at level 1.
        EXPECT_FALSE(manager.findModule<ITestScaler>());
        EXPECT_FALSE(manager.createModule<ITestScaler>());
        // Readable type name in the line.
        EXPECT_TRUE(capture.has("ModuleManager:: 1:: multiple modules of the requested class are registered: "
                                "(anonymous namespace)::ITestScaler"))
            << capture.debug();
    }

    CSharedPtr<ITestBuffer> made = manager.createModule<ITestBuffer>();
    ASSERT_TRUE(made);
    EXPECT_NE(made.get(), buffer);
    EXPECT_EQ(made.useCount(), 1u);

    EXPECT_TRUE(manager.createModule<ITestBuffer>("orvane.ace.pdbfbjb"));
    EXPECT_EQ(manager.findModule<ITestBuffer>("orvane.ace.pdbfbjb").get(), buffer);
    // The id exists but its module has another interface, so the typed lookup comes back empty.
    EXPECT_FALSE(manager.findModule<ITestScaler>("orvane.ace.pdbfbjb"));
    {
        CLogCapture capture;
        EXPECT_FALSE(manager.createModule<ITestScaler>("orvane.ace.pdbfbjb"));
        EXPECT_TRUE(capture.has(
            "ModuleManager:: 2:: module with id=orvane.ace.pdbfbjb doesn't match the requested class"))
            << capture.debug();
    }
    {
        CLogCapture capture;
        // The typed create reports an unknown id at level 4, as findModule does, and not at level
        // 3 like the untyped create.
        EXPECT_FALSE(manager.createModule<ITestBuffer>("no.such"));
        EXPECT_TRUE(capture.has("modulemanager:: 4:: no module found for id=no.such")) << capture.debug();
    }
}

TEST(ModuleManager, TypedPrototypeSharesTheCount)
{
    CSharedModule module(new CBufferModule("test.count"));
    CModuleManager manager = makeManager({module});
    // One count for the local pointer and one for the registry.
    EXPECT_EQ(module.useCount(), 2u);
    {
        CSharedPtr<const ITestBuffer> typed = manager.findModule<ITestBuffer>();
        EXPECT_EQ(module.useCount(), 3u);
        // A cast to an interface the module lacks gives an empty pointer and must not leave an
        // extra reference behind.
        CSharedPtr<const ITestScaler> wrong = dynamicPointerCast<const ITestScaler>(module);
        EXPECT_FALSE(wrong);
        EXPECT_EQ(module.useCount(), 3u);
    }
    EXPECT_EQ(module.useCount(), 2u);
}

TEST(ModuleManager, InstancesOutliveTheirRegistry)
{
    // Other tests raise the counter too, so only the difference from this value means anything.
    const int before = g_destroyed.load();
    CSharedModule instance;
    {
        // The pointer passed in is a temporary, which leaves the registry as the prototype's only
        // owner once this statement ends. Closing the scope then destroys the prototype but not
        // the instance.
        CModuleManager manager = makeManager({CSharedModule(new CBufferModule("test.life"))});
        instance = manager.createModule("test.life");
    }
    EXPECT_EQ(g_destroyed.load(), before + 1); // the prototype only
    ASSERT_TRUE(instance);
    SModuleInfo info;
    EXPECT_TRUE(instance->getModuleInfo(info));
    EXPECT_EQ(info.id, "test.life");
}

TEST(ModuleManager, SeveralThreadsReadOneRegistry)
{
    // The registry is filled before the threads start and only read afterwards; the threads share
    // it without any lock of their own.
    CModuleManager manager = makeManager({CSharedModule(new CBufferModule("test.buffer")),
                                          CSharedModule(new CScalerModule("test.scaler"))});
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                CSharedPtr<const ITestBuffer> proto = manager.findModule<ITestBuffer>();
                CSharedPtr<ITestScaler> scaler = manager.createModule<ITestScaler>("test.scaler");
                CSharedModule copy = manager.createModule("test.buffer");
                if (!proto || !scaler || !copy || !manager.hasModule("test.scaler"))
                    ++failures;
            }
        });
    }
    // The threads use locals of this test by reference, so they have to be joined before it
    // returns.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
