// The scan's walk through the plugin files, checked against JUCE's own
// PluginDirectoryScanner over a KnownPluginList, and its folder search with links.
#include "catalogue/PluginFileScan.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
// Answers from the file's name: "Fail" fails, "Empty" holds nothing, any other file
// holds one type named after it. Records what it was asked.
class NamedScanner final : public juce::KnownPluginList::CustomScanner
{
public:
    bool findPluginTypesFor (juce::AudioPluginFormat&, juce::OwnedArray<juce::PluginDescription>& result,
                             const juce::String& file) override
    {
        asked.add (file);
        const auto name = juce::File (file).getFileNameWithoutExtension();
        if (name.contains ("Fail"))
            return false;
        if (! name.contains ("Empty"))
        {
            auto* d = result.add (new juce::PluginDescription());
            d->name = name;
            d->pluginFormatName = "VST3";
            d->fileOrIdentifier = file;
            d->uniqueId = name.hashCode();
            d->lastFileModTime = juce::File (file).getLastModificationTime();
        }
        return true;
    }

    void scanFinished() override { ++finished; }

    juce::StringArray asked;
    int finished = 0;
};

struct Walk
{
    juce::StringArray asked, nextNames, failed;
    std::vector<float> progress;
    juce::StringArray types;
    int finished = 0;
};

juce::StringArray describe (const std::vector<juce::PluginDescription>& types)
{
    juce::StringArray lines;
    for (const auto& d : types)
        lines.add (d.name + " " + d.fileOrIdentifier + " " + juce::String (d.uniqueId));
    return lines;
}

juce::File makeBundle (const juce::File& folder, const juce::String& name)
{
    const auto bundle = folder.getChildFile (name + ".vst3");
    bundle.createDirectory();
    return bundle;
}
}

// Guards against the scan walking the files differently from JUCE's scanner: the
// same files asked in the same order, the same progress and next names, the same
// files counted as holding nothing, the same list at the end, and the crash record
// kept the same way.
TEST (PluginFileScan, WalksTheFilesAsJucesDirectoryScannerDoes)
{
    testing_support::TempFolder root, other;
    for (auto name : { "Alpha", "Beta", "EmptyOne", "FailOne", "Crashed", "Listed", "Stale" })
        makeBundle (root.path(), name);
    makeBundle (root.path().getChildFile ("deeper"), "Gamma");
    makeBundle (other.path(), "Delta");

    // Known: one listing up to date (not examined again), one out of date.
    std::vector<juce::PluginDescription> known (2);
    known[0].name = "Listed (known)";
    known[0].pluginFormatName = "VST3";
    known[0].fileOrIdentifier = root.path().getChildFile ("Listed.vst3").getFullPathName();
    known[0].uniqueId = 7;
    known[0].lastFileModTime = root.path().getChildFile ("Listed.vst3").getLastModificationTime();
    known[1] = known[0];
    known[1].name = "Stale (known)";
    known[1].fileOrIdentifier = root.path().getChildFile ("Stale.vst3").getFullPathName();
    known[1].lastFileModTime = juce::Time (1000);

    juce::FileSearchPath folders;
    folders.add (root.path());
    folders.add (other.path());
    folders.add (root.path().getChildFile ("deeper"));   // inside another: left out as JUCE leaves it out
    const auto pedal = root.path().getSiblingFile (root.path().getFileName() + ".pedal");
    const auto crashed = root.path().getChildFile ("Crashed.vst3").getFullPathName();

    auto walk = [&] (bool ours)
    {
        pedal.replaceWithText (crashed + "\n");
        juce::VST3PluginFormat format;
        Walk w;

        auto record = [&] (auto& scanner)
        {
            for (bool more = true; more;)
            {
                w.nextNames.add (scanner.getNextPluginFileThatWillBeScanned());
                juce::String name;
                more = scanner.scanNextFile (true, name);
                w.progress.push_back (scanner.getProgress());
            }
            w.failed = scanner.getFailedFiles();
        };

        if (ours)
        {
            KnownTypeList list (known);
            NamedScanner custom;
            {
                PluginFileScan scanner (list, format, custom, PluginFileScan::findPluginFiles (format, folders, {}), pedal);
                record (scanner);
            }
            w.types = describe (list.getTypes());
            w.asked = custom.asked;
            w.finished = custom.finished;
        }
        else
        {
            juce::KnownPluginList list;
            for (const auto& d : known)
                list.addType (d);
            auto* custom = new NamedScanner();
            list.setCustomScanner (std::unique_ptr<juce::KnownPluginList::CustomScanner> (custom));
            {
                juce::PluginDirectoryScanner scanner (list, format, folders, true, pedal, false);
                record (scanner);
            }
            std::vector<juce::PluginDescription> types;
            for (const auto& d : list.getTypes())
                types.push_back (d);
            w.types = describe (types);
            w.asked = custom->asked;
            w.finished = custom->finished;
        }

        w.failed.add ("pedal: " + pedal.loadFileAsString());
        return w;
    };

    const auto jucesWalk = walk (false);
    const auto ourWalk = walk (true);

    EXPECT_EQ (ourWalk.asked, jucesWalk.asked);
    EXPECT_EQ (ourWalk.nextNames, jucesWalk.nextNames);
    EXPECT_EQ (ourWalk.progress, jucesWalk.progress);
    EXPECT_EQ (ourWalk.failed, jucesWalk.failed);
    EXPECT_EQ (ourWalk.types, jucesWalk.types);
    EXPECT_EQ (ourWalk.finished, jucesWalk.finished);

    // What the comparison covers: the crashed file and the listed one were not asked,
    // the stale one was, and something failed and something held nothing.
    EXPECT_FALSE (ourWalk.asked.contains (crashed));
    EXPECT_FALSE (ourWalk.asked.contains (known[0].fileOrIdentifier));
    EXPECT_TRUE (ourWalk.asked.contains (known[1].fileOrIdentifier));
    EXPECT_EQ (ourWalk.asked.size(), 7);
    pedal.deleteFile();
}

namespace
{
struct LinkCase
{
    const char* label;
    // Makes the tree in the folder and returns the bundles that must be listed once
    // each, by path relative to the folder (any one of the paths when several are
    // given with "|").
    juce::StringArray (*make) (const juce::File& root);
};

void PrintTo (const LinkCase& c, std::ostream* os) { *os << c.label; }

void link (const char* target, const juce::File& at) { ASSERT_EQ (::symlink (target, at.getFullPathName().toRawUTF8()), 0); }
}

class PluginFolderSearch : public ::testing::TestWithParam<LinkCase> {};

// Guards against links that make the folder search endless or list a bundle again
// and again: every real folder is searched once, and each bundle is listed once.
TEST_P (PluginFolderSearch, ListsEachBundleOnceWhateverTheLinks)
{
    testing_support::TempFolder root;
    const auto expected = GetParam().make (root.path());

    juce::VST3PluginFormat format;
    const auto found = PluginFileScan::findPluginFiles (format, juce::FileSearchPath (root.path().getFullPathName()), {});

    juce::StringArray relative;
    for (const auto& f : found)
        relative.add (juce::File (f).getRelativePathFrom (root.path()));

    EXPECT_EQ (relative.size(), expected.size()) << relative.joinIntoString (", ");
    for (const auto& e : expected)
    {
        int matches = 0;
        for (const auto& alternative : juce::StringArray::fromTokens (e, "|", {}))
            matches += relative.contains (alternative) ? 1 : 0;
        EXPECT_EQ (matches, 1) << e << " in " << relative.joinIntoString (", ");
    }
}

INSTANTIATE_TEST_SUITE_P (Trees, PluginFolderSearch, ::testing::Values (
    LinkCase { "TwoLinksToTheirOwnFolder", [] (const juce::File& r)
    {
        makeBundle (r, "Top");
        const auto sub = r.getChildFile ("sub");
        makeBundle (sub, "Inner");
        link (".", sub.getChildFile ("a"));
        link (".", sub.getChildFile ("b"));
        return juce::StringArray { "Top.vst3", "sub/Inner.vst3" };
    } },
    LinkCase { "LinkToTheParent", [] (const juce::File& r)
    {
        makeBundle (r, "Top");
        r.getChildFile ("sub").createDirectory();
        link ("..", r.getChildFile ("sub/up"));
        return juce::StringArray { "Top.vst3" };
    } },
    LinkCase { "TwoPathsToOneFolder", [] (const juce::File& r)
    {
        makeBundle (r.getChildFile ("real"), "Shared");
        link ("real", r.getChildFile ("alias"));
        return juce::StringArray { "real/Shared.vst3|alias/Shared.vst3" };
    } },
    LinkCase { "LinksToBundles", [] (const juce::File& r)
    {
        makeBundle (r.getChildFile ("store"), "Stored");
        link ("store/Stored.vst3", r.getChildFile ("Linked.vst3"));
        return juce::StringArray { "store/Stored.vst3", "Linked.vst3" };   // two files, as JUCE lists them
    } },
    LinkCase { "ABrokenLink", [] (const juce::File& r)
    {
        makeBundle (r, "Top");
        link ("nowhere", r.getChildFile ("gone"));
        link ("nowhere.vst3", r.getChildFile ("Gone.vst3"));
        return juce::StringArray { "Top.vst3" };
    } }),
    [] (const auto& testCase) { return std::string (testCase.param.label); });

// Guards against a search that cannot be stopped: asked to stop, it ends at once with
// what it has.
TEST (PluginFolderSearchStop, EndsWhenAskedTo)
{
    testing_support::TempFolder root;
    for (int i = 0; i < 20; ++i)
        makeBundle (root.path().getChildFile ("f" + juce::String (i)), "B" + juce::String (i));

    juce::VST3PluginFormat format;
    int asked = 0;
    const auto found = PluginFileScan::findPluginFiles (format, juce::FileSearchPath (root.path().getFullPathName()),
                                                        [&] { return ++asked > 3; });
    EXPECT_LE (found.size(), 3);
    EXPECT_EQ (asked, 4);
}
