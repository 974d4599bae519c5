#pragma once

// A root folder of the test's own for the programs it runs (ChildProgram::Options::root): the
// machine's file system seen through a layer that takes every write, so that a program that
// writes into "/" writes into that layer, never into the machine's root folder. /proc, /sys,
// /dev and /run are the machine's own (its display, buses and devices); /tmp and /var/tmp are
// empty folders of the test's own, where only what the test's environment reaches through
// /tmp is shown (the test network's bus, the display's socket folder), so that the test sees
// what a program leaves in the machine's shared temporary folders (leftInTemporaryFolders);
// and the account's home folder (as its user database entry names it) is an empty folder of
// the test's own, so that the test sees what a program keeps there.
//
// It enters a mount namespace of its own: make it in a forked child (runInChild), whose end
// takes every mount with it. Needs root; ready() is false elsewhere and the test skips.

#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

namespace testing_support
{
class ThrowawayRoot
{
public:
    // `work`: an empty folder of the test's (made in the parent, which removes it afterwards).
    explicit ThrowawayRoot(const juce::File& work) : layers_(work.getChildFile("layers"))
    {
        const auto* account = ::getpwuid(::getuid());
        accountHome_ = account != nullptr && account->pw_dir != nullptr ? account->pw_dir : "";
        if (accountHome_.empty() || accountHome_ == "/" || !juce::File(accountHome_).isDirectory())
        {
            whyNot_ = "the account has no home folder of its own";
            return;
        }
        if (!layers_.createDirectory() || ::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", path(layers_).c_str(), "tmpfs", 0, "mode=0700") != 0)
        {
            whyNot_ = "no mount namespace of its own here (needs root)";
            return;
        }
        for (const char* folder : {"upper", "work", "root"})
            layers_.getChildFile(folder).createDirectory();
        const auto layerOptions =
            "lowerdir=/,upperdir=" + path(upper()) + ",workdir=" + path(layers_.getChildFile("work"));
        if (::mount("overlay", root().c_str(), "overlay", 0, layerOptions.c_str()) != 0)
        {
            whyNot_ = "no overlay file system here";
            return;
        }
        for (const char* folder : {"/proc", "/sys", "/dev", "/run"})
            if (::mount(folder, (root() + folder).c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            {
                whyNot_ = std::string("cannot show ") + folder + " in the root";
                return;
            }
        for (const char* folder : {"/tmp", "/var/tmp"})
            if (::mount("tmpfs", (root() + folder).c_str(), "tmpfs", 0, "mode=1777") != 0)
            {
                whyNot_ = std::string("cannot give the root a ") + folder + " of its own";
                return;
            }
        for (const auto& shown : reachedThroughTmp())
        {
            const auto inRoot = juce::File(root() + shown);
            if (!inRoot.createDirectory() ||
                ::mount(shown.c_str(), path(inRoot).c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            {
                whyNot_ = "cannot show " + shown + " in the root";
                return;
            }
            shownInTmp_.push_back(juce::File(shown).getFileName().toStdString());
        }
        if (::mount("tmpfs", path(home()).c_str(), "tmpfs", 0, "mode=0700") != 0)
        {
            whyNot_ = "cannot give the account an empty home folder";
            return;
        }
        ready_ = true;
    }

    bool ready() const { return ready_; }
    const std::string& whyNot() const { return whyNot_; }

    // For ChildProgram::Options::root.
    std::string root() const { return path(layers_.getChildFile("root")); }
    // The account's home as the program sees it ("/root" for root), and as the test does.
    const std::string& accountHome() const { return accountHome_; }
    juce::File home() const { return juce::File(root() + accountHome_); }

    // Every path (as the program sees it) that was written outside the account's home and the
    // machine's own folders named above: nothing, for a program that keeps its files at home.
    std::vector<std::string> writtenOutsideHome() const
    {
        std::vector<std::string> written;
        for (const auto& file : upper().findChildFiles(juce::File::findFilesAndDirectories, true, "*",
                                                       juce::File::FollowSymlinks::no))
            written.push_back("/" + file.getRelativePathFrom(upper()).toStdString());
        return written;
    }

    // What a program left in the root's /tmp and /var/tmp (as it sees them), less what the
    // test shows there: nothing, for a program that keeps its files in the user's folders.
    std::vector<std::string> leftInTemporaryFolders() const
    {
        std::vector<std::string> left;
        for (const char* folder : {"/tmp", "/var/tmp"})
            for (const auto& file : juce::File(root() + folder)
                                        .findChildFiles(juce::File::findFilesAndDirectories, false, "*",
                                                        juce::File::FollowSymlinks::no))
                if (std::string(folder) != "/tmp" ||
                    std::find(shownInTmp_.begin(), shownInTmp_.end(), file.getFileName().toStdString()) ==
                        shownInTmp_.end())
                    left.push_back(std::string(folder) + "/" + file.getFileName().toStdString());
        return left;
    }

private:
    static std::string path(const juce::File& file) { return file.getFullPathName().toStdString(); }

    // The folders below /tmp that the test's environment names: the bus of the test network
    // (scripts/netns-run.sh keeps its socket there), the display's socket folder.
    static std::vector<std::string> reachedThroughTmp()
    {
        std::vector<std::string> folders;
        const auto add = [&](const juce::File& file)
        {
            auto folder = file;
            while (folder.getParentDirectory() != juce::File("/tmp") && folder != folder.getParentDirectory())
                folder = folder.getParentDirectory();
            const auto name = path(folder);
            if (folder.getParentDirectory() == juce::File("/tmp") && folder.isDirectory() &&
                std::find(folders.begin(), folders.end(), name) == folders.end())
                folders.push_back(name);
        };
        for (const char* variable : {"DBUS_SYSTEM_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS"})
        {
            const auto address = juce::SystemStats::getEnvironmentVariable(variable, {});
            if (address.startsWith("unix:path="))
                add(juce::File(address.fromFirstOccurrenceOf("=", false, false)
                                   .upToFirstOccurrenceOf(",", false, false)));
        }
        if (const auto authority = juce::SystemStats::getEnvironmentVariable("XAUTHORITY", {});
            juce::File::isAbsolutePath(authority))
            add(juce::File(authority));
        add(juce::File("/tmp/.X11-unix/X0"));
        return folders;
    }
    juce::File upper() const { return layers_.getChildFile("upper"); }

    juce::File layers_;
    std::vector<std::string> shownInTmp_; // names in /tmp
    std::string accountHome_;
    std::string whyNot_;
    bool ready_ = false;
};
} // namespace testing_support
