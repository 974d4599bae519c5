#pragma once

// A root folder of the test's own for the programs it runs (ChildProgram::Options::root): the
// machine's file system seen through a layer that takes every write, so that a program that
// writes into "/" writes into that layer, never into the machine's root folder. /proc, /sys,
// /dev, /run, /tmp and /var/tmp are the machine's own (its display, buses, temporary files and
// the locks between programs), and the
// account's home folder (as its user database entry names it) is an empty folder of the test's
// own, so that the test sees what a program keeps there.
//
// It enters a mount namespace of its own: make it in a forked child (runInChild), whose end
// takes every mount with it. Needs root; ready() is false elsewhere and the test skips.

#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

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
        for (const char* folder : {"/proc", "/sys", "/dev", "/run", "/tmp", "/var/tmp"})
            if (::mount(folder, (root() + folder).c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            {
                whyNot_ = std::string("cannot show ") + folder + " in the root";
                return;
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

private:
    static std::string path(const juce::File& file) { return file.getFullPathName().toStdString(); }
    juce::File upper() const { return layers_.getChildFile("upper"); }

    juce::File layers_;
    std::string accountHome_;
    std::string whyNot_;
    bool ready_ = false;
};
} // namespace testing_support
