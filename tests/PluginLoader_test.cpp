/*
 * Loads the built plug-in through PluginLoader and runs a short host session on it: startup, class
 * factory, one object, the releases, shutdown. The loader lives in an inner block, because its
 * destruction is what unloads the module, and IsResident is asked once the block has ended. The
 * same session is run on a copy under a non-ASCII path, and a missing module is checked for its
 * error text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "HostFramework.h"
#include "PluginLoader.h"
#include "TSParser/HXBIdentifiers.h"
#include "TSParser/IHXBClassFactory.h"
#include "TSParser/IParserStatus.h"

using tsphost::HostFramework;
using tsphost::PluginLoader;

namespace {

namespace fs = std::filesystem;

// Set by the build as a macro; the fixture below reads it as UTF-8.
const std::string kPluginPath = TSP_PLUGIN_PATH;

// One host session on a loaded plug-in: a status object made and released, then the module may go.
void UseAndRelease(PluginLoader& plugin, HostFramework& host) {
    void* factory = nullptr;
    // A fresh load holds nothing from an earlier one: no classes until startup.
    EXPECT_EQ(plugin.GetClassFactory(host.HostUnknown(), TSParser::CLSID_CParserStatus, IID_IHXBClassFactory,
                                     &factory),
              HXBResult::ClassNotRegistered);
    // The same request that was refused above succeeds after Startup. A failing ASSERT leaves only
    // this function, not the test that called it.
    ASSERT_EQ(plugin.Startup(), HXBResult::Ok);
    ASSERT_EQ(plugin.GetClassFactory(host.HostUnknown(), TSParser::CLSID_CParserStatus, IID_IHXBClassFactory,
                                     &factory),
              HXBResult::Ok);
    void* object = nullptr;
    // The factory arrives as a void pointer, so the cast must name the very interface that was
    // asked for by identifier.
    ASSERT_EQ(static_cast<IHXBClassFactory*>(factory)->CreateInstance(host.HostUnknown(), nullptr,
                                                                      TSParser::IID_IParserStatus, &object),
              HXBResult::Ok);
    // The object outlives its factory. From here it alone keeps the module in use, which is why
    // CanUnloadNow refuses until the object is released too.
    EXPECT_EQ(static_cast<IHXBClassFactory*>(factory)->Release(), 0u);
    EXPECT_EQ(plugin.CanUnloadNow(host.HostUnknown()), HXBResult::Failure);
    EXPECT_EQ(static_cast<TSParser::IParserStatus*>(object)->Release(), 0u);
    EXPECT_EQ(plugin.CanUnloadNow(host.HostUnknown()), HXBResult::Ok);
    EXPECT_EQ(plugin.Shutdown(), HXBResult::Ok);
}

TEST(PluginLoaderTest, LoadsAndUnloadsTwiceInOneProcess) {
    HostFramework host;
    // The second round proves that the unload was real: had the module stayed with its started
    // state, the ClassNotRegistered check in UseAndRelease would fail.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_FALSE(PluginLoader::IsResident(kPluginPath));
        {
            PluginLoader plugin(kPluginPath);
            ASSERT_TRUE(plugin.IsLoaded()) << plugin.Error();
            EXPECT_TRUE(PluginLoader::IsResident(kPluginPath));
            UseAndRelease(plugin, host);
        }
        EXPECT_FALSE(PluginLoader::IsResident(kPluginPath));
    }
}

// A copy of the plug-in in a folder whose name the local code page cannot spell.
class NonAsciiPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Named by the test: ctest runs the two tests of this fixture at once.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_Folder = fs::temp_directory_path() /
                   fs::u8path(std::string(u8"TSParser Pr\u00fcfung \u30c6\u30b9\u30c8 ") + info->name());
        // Clears what an interrupted earlier run may have left, since create_directories returns
        // false for a folder that already exists.
        fs::remove_all(m_Folder);
        ASSERT_TRUE(fs::create_directories(m_Folder));
        m_Copy = m_Folder / fs::u8path(u8"TSParser \u00e9t\u00e9.hxb");
        std::error_code error;
        fs::copy_file(fs::u8path(kPluginPath), m_Copy, error);
        ASSERT_FALSE(error) << error.message();
    }
    void TearDown() override {
        // With an error code the removal does not throw, and a folder that cannot be removed does
        // not fail the test.
        std::error_code ignored;
        fs::remove_all(m_Folder, ignored);
    }

    fs::path m_Folder;
    fs::path m_Copy;
};

TEST_F(NonAsciiPathTest, LoadsThePluginFromIt) {
    const std::string path = m_Copy.u8string();
    HostFramework host;
    {
        PluginLoader plugin(path);
        ASSERT_TRUE(plugin.IsLoaded()) << plugin.Error();
        EXPECT_TRUE(PluginLoader::IsResident(path));
        EXPECT_FALSE(PluginLoader::IsResident(kPluginPath)) << "the copy is a module of its own";
        UseAndRelease(plugin, host);
    }
    EXPECT_FALSE(PluginLoader::IsResident(path));
}

TEST_F(NonAsciiPathTest, ReportsAMissingModuleUnderItsName) {
    const std::string path = (m_Folder / fs::u8path(u8"absent \u00fc.hxb")).u8string();
    PluginLoader plugin(path);
    EXPECT_FALSE(plugin.IsLoaded());
    // The entry points are pointers that stay null when loading fails, so IsLoaded has to be asked
    // before Startup is called.
    EXPECT_EQ(plugin.Startup, nullptr);
    EXPECT_NE(plugin.Error().find(u8"absent \u00fc.hxb"), std::string::npos) << plugin.Error();
}

} // namespace
