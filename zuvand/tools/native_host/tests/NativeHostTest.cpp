// native_host run as a program: its JSON lines for the facts, a recorded registry, a command,
// the log collector, and its refusal of what it cannot start.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "testing/ChildProcess.h"
#include "testing/Eventually.h"
#include "testing/TempFolder.h"
#include "testing/UniqueFd.h"

namespace nativehost {
namespace {

using nlohmann::json;

// Splits the output at each newline and parses every piece, so "{}\n{}\n" gives two values. Text
// after the last newline is left out, and a line that is not JSON makes json::parse throw, which
// fails the calling test.
std::vector<json> Lines(const std::string& output) {
    std::vector<json> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(json::parse(output.substr(start, end - start)));
    }
    return lines;
}

// Picks the lines whose "record" member equals the given name and keeps their order, so a test can
// index the result by position. A line without that member counts as "" and matches no named
// record.
std::vector<json> Records(const std::vector<json>& lines, const std::string& record) {
    std::vector<json> found;
    for (const auto& line : lines) {
        if (line.value("record", "") == record) {
            found.push_back(line);
        }
    }
    return found;
}

TEST(NativeHost, PrintsFactsRegistryEntriesCommandsAndLogLinesAsJson) {
    // The argument list starts with the program's own name, as argv[0]; the options follow it. The
    // two searches and the command are given in one run, so their records share one output and are
    // told apart by name.
    auto host = zv::testing::ChildProcess::Start(
        NATIVE_HOST,
        {"native_host", "--facts", "--recording", MACOSNATIVE_FIXTURES "/registry/laptop.plist", "--search", "IOMedia",
         "--search", "IOEthernetController", "--run", "/bin/sh", "-c", "echo hi; exit 3", "--"});
    ASSERT_TRUE(host);
    // The command ends with 3 but the host with 0: a command's exit code is data in its record and
    // does not become the host's own.
    ASSERT_EQ(host->WaitForExit(), 0) << host->Errors();
    const auto lines = Lines(host->Output());

    const auto logs = Records(lines, "log");
    // Fatal on purpose: indexing an empty vector in the next lines would be undefined behaviour,
    // so the test has to stop here.
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs[0]["message"], "Successfully registered logs collector.");
    EXPECT_EQ(logs[0]["subsystem"], "com.kv7.libMacOSNative.dylib");

    ASSERT_EQ(Records(lines, "facts").size(), 1u);
    EXPECT_GT(Records(lines, "facts")[0]["processCount"].get<int>(), 0);

    const auto registry = Records(lines, "registry");
    // The records follow the order of the --search options, the disk first and the Ethernet
    // controller second, which is why fixed indexes work below.
    ASSERT_EQ(registry.size(), 2u);
    EXPECT_EQ(registry[0]["properties"]["BSD Name"], "disk0");
    EXPECT_EQ(registry[1]["class"], "IOEthernetController");

    const auto commands = Records(lines, "command");
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0]["exitCode"], 3);
    // The output is kept as the command wrote it, with the newline that echo adds.
    EXPECT_EQ(commands[0]["stdOut"], "hi\n");
}

// The module prints a few diagnostics on the process's standard output itself (here the system
// profiler's failure); the host keeps standard output to its JSON lines.
TEST(NativeHost, StandardOutputCarriesJsonLinesOnlyAndTheModulesOwnLinesGoToStandardError) {
    // With a tick every second and 1.5 seconds to run, only the tick at 1 s fits; the next would
    // come at 2 s. The profiler path does not exist, which brings about the diagnostic looked for
    // at the end.
    auto host = zv::testing::ChildProcess::Start(
        NATIVE_HOST, {"native_host", "--seconds", "1.5", "--source", "DevicePerfEvents", "interval=1",
                      "systemProfiler=/nonexistent/system_profiler"});
    ASSERT_TRUE(host);
    ASSERT_EQ(host->WaitForExit(), 0) << host->Errors();
    const std::string output = host->Output();
    // Kept outside the loop because its final value is checked afterwards. The loop uses
    // json::accept, which returns false where Lines would throw, so each bad line is reported with
    // its text.
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        EXPECT_TRUE(json::accept(output.substr(start, end - start))) << output.substr(start, end - start);
    }
    // After the loop start is the position behind the last newline. For "{}\n" that is 3, the size
    // of the text; for "{}\nab" it is still 3 while the size is 5, so an unfinished line shows.
    EXPECT_EQ(start, output.size()) << "a line without its end";
    EXPECT_EQ(Records(Lines(output), "device_perf_event_t").size(), 1u);
    // Finding the diagnostic here proves that it was printed at all; without this check a run in
    // which the profiler never failed would pass too.
    EXPECT_NE(host->Errors().find("Error running SystemProfiler: "), std::string::npos) << host->Errors();
}

TEST(NativeHost, AnUnknownSourceOrAMissingRecordingFailsTheRun) {
    // The source's name is looked up in the run itself, so the failure shows as exit code 1 and a
    // message that quotes the name as it was given.
    auto unknown = zv::testing::ChildProcess::Start(NATIVE_HOST, {"native_host", "--source", "NoSuchSource", "a=1"});
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->WaitForExit(), 1);
    EXPECT_NE(unknown->Errors().find("no source named \"NoSuchSource\""), std::string::npos) << unknown->Errors();

    zv::testing::TempFolder folder;
    // The same kind of failure reached through a description file: the search is valid, but the
    // recording it should read does not exist, and the message has to name that path.
    const auto description = folder.Write("host.json", R"({"search": ["IOMedia"], "recording": "/no/such.plist"})");
    auto missing = zv::testing::ChildProcess::Start(NATIVE_HOST, {"native_host", "--describe", description.string()});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->WaitForExit(), 1);
    EXPECT_NE(missing->Errors().find("/no/such.plist"), std::string::npos) << missing->Errors();
}

TEST(NativeHost, PrintsTheDeviceAndOperatingSystemRecordsOnceAndTheAssetRecordsPerTick) {
    zv::testing::TempFolder folder;
    // The name and version are invented, so a match below can only come from this file and not
    // from the machine the test runs on.
    const auto plist = folder.Write("SystemVersion.plist",
                                    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                    "<key>ProductName</key><string>Example OS</string>"
                                    "<key>ProductVersion</key><string>7.3.1</string></dict></plist>");
    // The options after a --source belong to that source, up to the next --source or host option.
    // MACOSNATIVE_FIXTURES has to be a string literal, since it is joined to its neighbours at
    // compile time.
    auto host = zv::testing::ChildProcess::Start(
        NATIVE_HOST,
        {"native_host", "--source", "DeviceInfoGenerator", "recording=" MACOSNATIVE_FIXTURES "/registry/laptop.plist",
         "--source", "OSInfoGenerator", "osInfoPath=" + plist.string(), "--source", "AssetEvents", "interval=1",
         "systemProfilerPath=" + (folder / "none").string(), "--seconds", "1.5"});
    ASSERT_TRUE(host);
    ASSERT_EQ(host->WaitForExit(), 0) << host->Errors();
    const auto lines = Lines(host->Output());

    const auto device = Records(lines, "device_info_t");
    // Exactly one, although the run lasts past a tick of the asset source: the device record is
    // not repeated.
    ASSERT_EQ(device.size(), 1u);
    EXPECT_EQ(device[0]["filled"], true);
    EXPECT_EQ(device[0]["vendor"], "Apple Inc.");
    EXPECT_EQ(device[0]["model"], "MacBook Pro");
    EXPECT_EQ(device[0]["serial"], "C02XK1ABCDEF");
    // Only checked to be above zero, while the texts before it are compared with fixed values.
    EXPECT_GT(device[0]["memoryBytes"].get<std::uint64_t>(), 0u);

    const auto os = Records(lines, "os_info_t");
    ASSERT_EQ(os.size(), 1u);
    EXPECT_EQ(os[0]["name"], "Example OS");
    // The version text "7.3.1" is split at its dots: 7 becomes the major number and 3 the minor
    // one.
    EXPECT_EQ(os[0]["major"], 7);
    EXPECT_EQ(os[0]["minor"], 3);

    // One tick a second, the first after one second.
    const auto assets = Records(lines, "asset_event_t");
    ASSERT_GE(assets.size(), 1u);
    // The profiler path names a file that was never created in the folder, so no firmware version
    // can be had; the record is still printed, with this text in its place.
    EXPECT_EQ(assets[0]["firmwareVersion"], "Unknown");
    EXPECT_GT(assets[0]["diskFreeSpacePercentage"].get<double>(), 0.0);
    // A single-precision field prints as its own shortest text, two decimals at most here.
    EXPECT_TRUE(std::regex_search(host->Output(), std::regex(R"("diskFreeSpacePercentage":[0-9]+(\.[0-9]{1,2})?[,}])")))
        << host->Output();
}

// Linux has no system version list at the macOS path: the record comes from the os-release file,
// a prepared one or the machine's own.
TEST(NativeHost, TheOperatingSystemRecordComesFromTheOsReleaseWhereNoSystemVersionListExists) {
    // The folder holds an os-release file but no none.plist, so the first source is given a
    // version list path that leads nowhere and has to turn to the other file.
    zv::testing::TempFolder folder;
    const auto release = folder.Write("os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12.4\"\n");
    // The same source is named twice. The first has both paths set, the second has no options and
    // so falls back on its own default paths; the records come in the order of the sources.
    auto host = zv::testing::ChildProcess::Start(
        NATIVE_HOST, {"native_host", "--seconds", "0.1", "--source", "OSInfoGenerator",
                      "osInfoPath=" + (folder / "none.plist").string(), "osReleasePath=" + release.string(), "--source",
                      "OSInfoGenerator"});
    ASSERT_TRUE(host);
    ASSERT_EQ(host->WaitForExit(), 0) << host->Errors();
    const auto os = Records(Lines(host->Output()), "os_info_t");
    ASSERT_EQ(os.size(), 2u);
    EXPECT_EQ(os[0]["filled"], true);
    EXPECT_EQ(os[0]["name"], "Debian GNU/Linux");
    EXPECT_EQ(os[0]["version"], "12.4");
    // VERSION_ID "12.4" is kept whole as the version and also split into 12 and 4.
    EXPECT_EQ(os[0]["major"], 12);
    EXPECT_EQ(os[0]["minor"], 4);
    EXPECT_EQ(os[1]["filled"], true) << "this machine's own record";
    // The machine's real values differ from one runner to the next, so no more than a name that is
    // not empty can be asked for.
    EXPECT_NE(os[1]["name"], "");
}

// With a descriptor limit of 10 the adapter source cannot read the interface folder: it says so,
// as every other source says what it could not read, instead of passing for a machine without
// adapters.
TEST(NativeHost, AtADescriptorLimitOfTenTheAdapterSourceLogsThatItCouldNotListTheInterfaces) {
    zv::testing::TempFolder folder;
    // A small copy of the interface folder's layout with one adapter, eth0, each attribute in a
    // file of its own. Both runs below read it.
    folder.Write("net/eth0/type", "1\n");
    folder.Write("net/eth0/ifindex", "2\n");
    folder.Write("net/eth0/address", "aa:bb:cc:dd:ee:01\n");
    // Writing a file is what brings the conf folder into being; it stays without an entry for
    // eth0.
    folder.Write("conf/.keep", "");
    // Shared by both hosts so that they differ in how they are started and not in what they are
    // asked to read. The program's name is left out because each run puts its own beginning before
    // these.
    const std::vector<std::string> source = {"--seconds",
                                             "2",
                                             "--source",
                                             "NetAdapterEvents",
                                             "interfaceRoot=" + (folder / "net").string(),
                                             "ipv6ConfRoot=" + (folder / "conf").string(),
                                             "connectDelay=0.2",
                                             "systemProfilerPath=" + (folder / "none").string()};
    // Only the standard streams open, whatever the test's runner left open in it. A leak
    // checker's scan at exit (the address-sanitizer build's) needs descriptors of its own, so
    // the limited host runs without it.
    std::vector<std::string> limited = {
        "bash",
        "-c",
        "for fd in /proc/$$/fd/*; do n=${fd##*/}; [ \"$n\" -gt 2 ] && eval \"exec $n>&-\"; done 2>/dev/null; "
        "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"; exec \"$@\"",
        "bash",
        "/usr/bin/prlimit",
        "--nofile=10",
        NATIVE_HOST};
    // The words after the script become $0 and then "$@", so the shell ends by running prlimit,
    // which in turn runs the host with these arguments. Each replaces the one before through exec,
    // so the exit code waited for is the host's.
    limited.insert(limited.end(), source.begin(), source.end());
    auto host = zv::testing::ChildProcess::Start("/bin/bash", limited);
    ASSERT_TRUE(host);
    // A folder that cannot be listed does not end the host: the failure is told in a log record
    // and the run finishes normally.
    ASSERT_EQ(host->WaitForExit(), 0) << host->Errors();
    const auto lines = Lines(host->Output());
    EXPECT_TRUE(Records(lines, "device_network_adapter_t").empty());
    // The order of the conditions matters: "level" and "message" are read only on a line already
    // known to be a log record, since a const lookup of a missing member is not allowed. rfind
    // with position 0 tests for a prefix, so the reason after the colon may vary.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const json& line) {
        return line.value("record", "") == "log" && line["level"] == 4 &&
               line["message"].get<std::string>().rfind("Error: Failed to list the network interfaces: ", 0) == 0;
    })) << host->Output();

    // The counterpart without the limit: the same folders give one adapter record, which shows
    // that the empty result above came from the limit and not from the prepared files.
    std::vector<std::string> unlimited = {"native_host"};
    unlimited.insert(unlimited.end(), source.begin(), source.end());
    auto free = zv::testing::ChildProcess::Start(NATIVE_HOST, unlimited);
    ASSERT_TRUE(free);
    ASSERT_EQ(free->WaitForExit(), 0) << free->Errors();
    EXPECT_EQ(Records(Lines(free->Output()), "device_network_adapter_t").size(), 1u) << free->Output();
}

TEST(NativeHost, ReportsAPanicAndAnUpdateOnceFromFixtureFolders) {
    zv::testing::TempFolder folder;
    // copy_file does not create parent folders, so both have to exist before the fixtures are
    // copied in.
    std::filesystem::create_directories(folder / "Reports");
    std::filesystem::create_directories(folder / "Receipts");
    std::filesystem::copy_file(REPORT_FIXTURES "/intel.panic", folder / "Reports/intel.panic");
    std::filesystem::copy_file(UPDATE_FIXTURES "/InstallHistory.plist", folder / "Receipts/InstallHistory.plist");
    // Both sources get the same cache folder. They keep separate files in it, panic.plist and
    // SystemInstall.plist, so neither overwrites what the other has seen.
    const std::string cache = "cachePath=" + (folder / "cache").string();
    // In 2.5 seconds the interval of one second leaves room for a second tick, which finds the
    // same files again. The checks for exactly one record below therefore also cover that a
    // repeated look reports nothing new.
    auto host = zv::testing::ChildProcess::Start(
        NATIVE_HOST, {"native_host", "--seconds", "2.5", "--source", "SystemCrashEvents", "interval=1", cache,
                      "panicDirs=" + (folder / "Reports").string(), "--source", "SystemUpdateEvents", "interval=1",
                      cache, "installHistoryDir=" + (folder / "Receipts").string()});
    ASSERT_TRUE(host);
    ASSERT_EQ(host->WaitForExit(), 0) << host->Errors();
    const auto lines = Lines(host->Output());
    const auto panics = Records(lines, "system_crash_event_t");
    ASSERT_EQ(panics.size(), 1u) << host->Output();
    EXPECT_EQ(panics[0]["process"], "kernel_task");
    EXPECT_EQ(panics[0]["version"], "21G115");
    const auto updates = Records(lines, "system_update_event_t");
    ASSERT_EQ(updates.size(), 1u) << host->Output();
    EXPECT_EQ(updates[0]["title"], "macOS Ventura 13.2");
    EXPECT_EQ(updates[0]["revisionNumber"], "13.2");
    EXPECT_EQ(updates[0]["timestamp"], 1674583925000u);
    // These files hold what was already reported, and both must have been written by the time the
    // host has ended.
    EXPECT_TRUE(std::filesystem::exists(folder / "cache/panic.plist"));
    EXPECT_TRUE(std::filesystem::exists(folder / "cache/SystemInstall.plist"));
}

TEST(NativeHost, ReportsACrashAndAHangOnceAcrossRuns) {
    zv::testing::TempFolder folder;
    std::filesystem::create_directories(folder / "Reports");
    // Only Reports is handed to the sources in reportDirs. This folder under the home of ann has
    // to be found by way of the password file.
    std::filesystem::create_directories(folder / "home/ann/Library/Logs/DiagnosticReports");
    std::filesystem::copy_file(APP_REPORT_FIXTURES "/Foo.crash", folder / "Reports/Foo.crash");
    std::filesystem::copy_file(APP_REPORT_FIXTURES "/Foo.hang",
                               folder / "home/ann/Library/Logs/DiagnosticReports/Foo.hang");
    // The sixth field of the line is the home folder, the one that leads to the hang report copied
    // above.
    const auto passwd = folder.Write("passwd", "ann:x:1000:1000:Ann:" + (folder / "home/ann").string() + ":/bin/sh\n");
    // Kept in one list because the second host must start with exactly the same folders and cache;
    // only then does its silence show that the cache was read.
    const std::vector<std::string> arguments = {"native_host",
                                                "--seconds",
                                                "2.5",
                                                "--source",
                                                "AppCrashEvents",
                                                "interval=1",
                                                "cachePath=" + (folder / "cache").string(),
                                                "reportDirs=" + (folder / "Reports").string(),
                                                "passwordFile=" + passwd.string(),
                                                "--source",
                                                "AppHangEvents",
                                                "interval=1",
                                                "cachePath=" + (folder / "cache").string(),
                                                "reportDirs=" + (folder / "Reports").string(),
                                                "passwordFile=" + passwd.string()};
    auto host = zv::testing::ChildProcess::Start(NATIVE_HOST, arguments);
    ASSERT_TRUE(host);
    ASSERT_EQ(host->WaitForExit(), 0) << host->Errors();
    auto lines = Lines(host->Output());
    const auto crashes = Records(lines, "app_crash_event_t");
    // Both sources look through the same folders, which hold one crash and one hang; each must
    // pick out its own kind and leave the other alone.
    ASSERT_EQ(crashes.size(), 1u) << host->Output();
    EXPECT_EQ(crashes[0]["application"], "com.example.foo");
    EXPECT_EQ(crashes[0]["user"], "root");
    EXPECT_EQ(crashes[0]["crashTime"], 1672910493456u);
    EXPECT_EQ(crashes[0]["module"], "com.example.foo");
    const auto hangs = Records(lines, "app_hang_event_t");
    ASSERT_EQ(hangs.size(), 1u) << host->Output();
    EXPECT_EQ(hangs[0]["application"], "Foo");
    // The unsigned literal keeps the comparison free of a signed and unsigned mix, as with the
    // crash time above.
    EXPECT_EQ(hangs[0]["duration"], 1500u);

    // A second host finds both in the seen lists.
    host = zv::testing::ChildProcess::Start(NATIVE_HOST, arguments);
    ASSERT_TRUE(host);
    ASSERT_EQ(host->WaitForExit(), 0) << host->Errors();
    lines = Lines(host->Output());
    EXPECT_TRUE(Records(lines, "app_crash_event_t").empty()) << host->Output();
    EXPECT_TRUE(Records(lines, "app_hang_event_t").empty()) << host->Output();
    // One file for each source, so a crash marked as seen does not touch the list of hangs.
    EXPECT_TRUE(std::filesystem::exists(folder / "cache/crash.plist"));
    EXPECT_TRUE(std::filesystem::exists(folder / "cache/hang.plist"));
}

// A shell program in the folder that appends its arguments, one run a line, to "<name>.runs".
std::string RecordingTool(const zv::testing::TempFolder& folder, const std::string& name, const std::string& then) {
    // The script first records its arguments and then runs the text in then, which decides its
    // output and exit code. The path is quoted so that a blank in it does not split it, >> keeps
    // the earlier runs, and the file must be made executable before the host can start it.
    const auto path =
        folder.Write("bin/" + name, "#!/bin/sh\necho \"$*\" >>'" + (folder / (name + ".runs")).string() + "'\n" + then);
    ::chmod(path.c_str(), 0755);
    return path.string();
}

// Runs until the test has what it waits for, then ends with SIGTERM: no run depends on how fast
// a busy machine gets through the first scan.
std::vector<json> RecordsUntilEnd(zv::testing::ChildProcess& host, const std::string& record, std::size_t count) {
    // May come back shorter than count: the loop ends as soon as a wait yields no line. Callers
    // therefore check the size before they index.
    std::vector<json> found;
    while (found.size() < count) {
        // The searched text relies on "record" being the first member of the printed object, with
        // no blanks around the colon. Each call has to move on to a further line for the count to
        // mean distinct records.
        const auto line = host.WaitForLine("{\"record\":\"" + record + "\"");
        if (!line) {
            break;
        }
        found.push_back(json::parse(*line));
    }
    return found;
}

// True only if the signal was sent and the host then ended with 0, that is, shut down in order and
// was not killed by the signal. A wait that gives no exit code compares unequal to 0 and so counts
// as a failure.
bool End(zv::testing::ChildProcess& host) {
    return host.Signal(SIGTERM) && host.WaitForExit() == 0;
}

TEST(NativeHost, ReportsTheServicesOfEveryUserFromFixtureTools) {
    zv::testing::TempFolder folder;
    // Lists two users, but _www has no line in the password file below, and the records expected
    // are those of ada and root.
    RecordingTool(folder, "dscl", "printf 'ada  1001\\n_www 70\\n'\n");
    // Stands in for two forms of call. "asuser 1001 /bin/launchctl list" loses its first three
    // words and has one left, so the table is printed. With a label as second word, as in "list
    // com.example.agent", it prints a Program of /usr/libexec/com.example.agent.
    RecordingTool(folder, "launchctl",
                  "if [ \"$1\" = asuser ]; then shift 3; fi\n"
                  "if [ \"$#\" -eq 1 ]; then printf 'PID\\tStatus\\tLabel\\n-\\t0\\tcom.example.agent\\n';\n"
                  "else printf '{\\n\\t\"Program\" = \"/usr/libexec/%s\";\\n};\\n' \"$2\"; fi\n");
    std::filesystem::create_directories(folder / "jobs");
    const auto passwd = folder.Write("passwd", "root:x:0:0::/root:/bin/sh\nada:x:1001:1001::/home/ada:/bin/sh\n");
    // The 60 seconds are only an upper bound; the test ends the host itself once it has both
    // records.
    auto host = zv::testing::ChildProcess::Start(
        NATIVE_HOST, {"native_host", "--seconds", "60", "--source", "ServiceChangeEvents", "interval=1",
                      "cacheDirectory=" + (folder / "cache").string(), "dscl=" + (folder / "bin/dscl").string(),
                      "launchctl=" + (folder / "bin/launchctl").string(), "directories=" + (folder / "jobs").string(),
                      "passwordFile=" + passwd.string()});
    ASSERT_TRUE(host);
    auto services = RecordsUntilEnd(*host, "service_event_t", 2);
    ASSERT_EQ(services.size(), 2u) << host->Output();
    // The cache may be written after the records are printed, so the file is waited for before the
    // signal is sent.
    EXPECT_TRUE(zv::testing::Eventually([&] { return std::filesystem::exists(folder / "cache/services.plist"); }));
    ASSERT_TRUE(End(*host)) << host->Errors();
    // The order in which the users are visited is not part of what is tested; sorting by name puts
    // ada at 0 and root at 1.
    std::sort(services.begin(), services.end(),
              [](const json& a, const json& b) { return a["user"].get<std::string>() < b["user"]; });
    for (const auto& [service, user] : {std::pair{services[0], "ada"}, std::pair{services[1], "root"}}) {
        EXPECT_EQ(service["eventType"], 0);
        EXPECT_EQ(service["service"], "com.example.agent");
        EXPECT_EQ(service["program"], "/usr/libexec/com.example.agent");
        EXPECT_EQ(service["user"], user);
    }
}

TEST(NativeHost, ReportsApplicationChangesSinceTheLastRun) {
    zv::testing::TempFolder folder;
    // Writing the same application again replaces its Info.plist, which is how the test later
    // raises a version.
    const auto info = [&](const std::string& app, const std::string& version) {
        folder.Write("Applications/" + app + "/Contents/Info.plist",
                     "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key>"
                     "<string>" +
                         version + "</string></dict></plist>");
    };
    // Two applications, so that the second run can cover a changed one and a removed one together.
    info("Editor.app", "1.0");
    info("Viewer.app", "2.0");
    const auto passwd = folder.Write("passwd", "root:x:0:0::/root:/bin/sh\n");
    const std::vector<std::string> arguments = {"native_host",
                                                "--seconds",
                                                "60",
                                                "--source",
                                                "AppChangeEvents",
                                                "interval=60",
                                                "cacheDirectory=" + (folder / "cache").string(),
                                                "roots=" + (folder / "Applications").string(),
                                                "passwordFile=" + passwd.string()};
    auto host = zv::testing::ChildProcess::Start(NATIVE_HOST, arguments);
    ASSERT_TRUE(host);
    // The first scan without a cache is the baseline: it writes the cache and reports nothing.
    ASSERT_TRUE(zv::testing::Eventually([&] { return std::filesystem::exists(folder / "cache/apps.plist"); }));
    ASSERT_TRUE(End(*host)) << host->Errors();
    // Checked only after the host has ended, when the whole output is there and a late record
    // could not be missed.
    EXPECT_TRUE(Records(Lines(host->Output()), "app_change_event_t").empty()) << host->Output();

    // Both changes are made while no host is running, so the next one can learn of them only by
    // comparing the folder with the cache.
    info("Editor.app", "1.1");
    std::filesystem::remove_all(folder / "Applications/Viewer.app");
    host = zv::testing::ChildProcess::Start(NATIVE_HOST, arguments);
    ASSERT_TRUE(host);
    const auto changes = RecordsUntilEnd(*host, "app_change_event_t", 2);
    ASSERT_EQ(changes.size(), 2u) << host->Output();
    ASSERT_TRUE(End(*host)) << host->Errors();
    // The changed application comes first, as method 2, and the removed one second, as method 1.
    // The order is fixed, so the records are not sorted here.
    EXPECT_EQ(changes[0]["method"], 2);
    EXPECT_EQ(changes[0]["name"], "Editor.app");
    EXPECT_EQ(changes[0]["short_version"], "1.1");
    EXPECT_EQ(changes[1]["method"], 1);
    EXPECT_EQ(changes[1]["path"], (folder / "Applications/Viewer.app").string());
    // The folder of Viewer.app is gone by now, so its version can only have come from the cache of
    // the first run.
    EXPECT_EQ(changes[1]["short_version"], "2.0");
}

TEST(NativeHost, ReportsTheTopResourceConsumersMadeByNameAndRefusesAShortSnapshotInterval) {
    // Spins without a pause, so there is at least one process with a processor share above zero
    // for the ranking to find.
    auto busy = zv::testing::ChildProcess::Start("/bin/sh", {"sh", "-c", "while :; do :; done"});
    ASSERT_TRUE(busy);
    auto host = zv::testing::ChildProcess::Start(
        NATIVE_HOST, {"native_host", "--seconds", "60", "--source", "ResourceConsumerEvents", "snapshotInterval=2",
                      "interval=5", "topCount=3"});
    ASSERT_TRUE(host);
    // Two snapshots (at 2 s and 4 s) before the first window is forwarded (at 5 s): rates need both.
    const auto events = RecordsUntilEnd(*host, "resource_consumer_event_t", 1);
    ASSERT_TRUE(End(*host)) << host->Errors();
    ASSERT_EQ(events.size(), 1u) << host->Output();
    const auto& consumers = events[0]["app_resource_consumer"];
    // The count is a field of its own beside the list, and the two must agree.
    EXPECT_EQ(events[0]["app_resource_consumer_count"], consumers.size());
    ASSERT_GE(consumers.size(), 1u);
    // The upper bound comes from topCount=3; fewer are accepted, but the first entry must exist
    // because it is read next.
    EXPECT_LE(consumers.size(), 3u);
    EXPECT_GT(consumers[0]["cpu_usage_percent"].get<double>(), 0.0) << consumers;
    EXPECT_GE(consumers[0]["process_count"].get<int>(), 1);

    // Differs from the run above in its snapshot interval, 1 in place of 2. The host must end at
    // once with 1 instead of running for its 60 seconds.
    auto refused = zv::testing::ChildProcess::Start(
        NATIVE_HOST, {"native_host", "--seconds", "60", "--source", "ResourceConsumerEvents", "snapshotInterval=1"});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->WaitForExit(), 1);
    // The refusal shows in two places: standard error names the source that could not be made, and
    // the module's own reason comes as a log record on standard output.
    EXPECT_NE(refused->Errors().find("native_host: ResourceConsumerEvents"), std::string::npos) << refused->Errors();
    const auto logs = Records(Lines(refused->Output()), "log");
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const json& line) {
        return line["message"] == "Snapshot interval must be atleast a second" && line["level"] == 4;
    })) << refused->Output();
}

// The host keeps its standard output for JSON on a descriptor of its own; a tool the module runs
// must not inherit it. The host's output is a file here, so a descriptor of it shows its path.
TEST(NativeHost, AToolTheModuleRunsDoesNotHoldTheJsonOutput) {
    zv::testing::TempFolder folder;
    const auto output = folder / "host.json";
    // The outer shell takes the output path as $1, drops it and replaces itself with the host,
    // whose standard output is then the file. $$ stands for the inner shell, the tool the module
    // runs, because the outer one passes that text on unexpanded. The closing exit 0 keeps a
    // failed readlink from setting the exit code.
    auto host = zv::testing::ChildProcess::Start(
        "/bin/sh", {"sh", "-c", "out=$1; shift; exec \"$@\" >\"$out\"", "sh", output.string(), NATIVE_HOST, "--run",
                    "/bin/sh", "-c", "readlink /proc/$$/fd/*; exit 0", "--"});
    ASSERT_TRUE(host);
    ASSERT_EQ(host->WaitForExit(), 0) << host->Errors();
    // The records are read from the file, since the shell has turned the host's standard output
    // away from the pipe of the test.
    const auto commands = Records(Lines(folder.Read("host.json")), "command");
    ASSERT_EQ(commands.size(), 1u);
    const std::string held = commands[0]["stdOut"];
    // The tool's own output goes through a pipe, so one must be in the list. This guards the next
    // check, which an empty list would pass as well.
    EXPECT_NE(held.find("pipe:"), std::string::npos) << held;
    EXPECT_EQ(held.find(output.string()), std::string::npos) << held;
}

// Sets up what the host needs to take posts for a logged-in user: a launchctl that only records
// its calls, a login log, a password file and a place for the socket. Each test gets a new object
// and so a folder, a socket and a launchctl.runs of its own. A test calls StartHost first, then
// Post, then reads with NextRecord.
class NativeHostUnresponsive : public ::testing::Test {
protected:
    NativeHostUnresponsive() {
        // Posters of other users must reach the socket: the poster rule is what refuses them.
        ::chmod(folder.path().c_str(), 0755);
        RecordingTool(folder, "launchctl", "exit 0\n");
        // Creates an empty file: the login log names nobody, so the user comes from switchUser=ada
        // alone.
        std::ofstream{folder / "wtmp"};
        // Ties the name ada to 1001, the number that the loading message and the launchctl calls
        // are checked for.
        passwd = folder.Write("passwd", "root:x:0:0::/root:/bin/sh\nada:x:1001:1001::/home/ada:/bin/sh\n");
    }
    // Returns null only if the program did not start. If the agent is not reported as loaded, the
    // failure is recorded and the host is still returned, because a fatal assertion cannot be used
    // in a function that returns a value.
    std::unique_ptr<zv::testing::ChildProcess> StartHost() const {
        auto host = zv::testing::ChildProcess::Start(
            NATIVE_HOST, {"native_host", "--seconds", "60", "--source", "AppUnresponsiveEvents",
                          "notificationSocket=" + (folder / "notifications").string(),
                          "launchctl=" + (folder / "bin/launchctl").string(), "loginLog=" + (folder / "wtmp").string(),
                          "passwordFile=" + passwd.string(), "switchUser=ada"});
        // Listening once the agent of the switched-to user is loaded.
        if (host && !host->WaitForLineWhere([](std::string_view line) {
                return line.find("RivOVIvazir for user 1001 is loaded") != std::string_view::npos;
            })) {
            ADD_FAILURE() << "native_host did not load the agent: " << host->Output() << host->Errors();
        }
        return host;
    }
    // Runs the real agent program as the poster and gives its exit code, or nothing if it could
    // not be started. The event is a list of key=value words, and options can make the agent run
    // as another user.
    std::optional<int> Post(const std::vector<std::string>& event,
                            const zv::testing::ChildOptions& options = {}) const {
        std::vector<std::string> arguments = {"unresponsive_agent", "--socket", (folder / "notifications").string(),
                                              "--event"};
        arguments.insert(arguments.end(), event.begin(), event.end());
        auto agent = zv::testing::ChildProcess::Start(UNRESPONSIVE_AGENT, arguments, options);
        return agent ? agent->WaitForExit() : std::nullopt;
    }
    // Gives the raw line, or nothing if none came; the caller parses it after checking.
    static std::optional<std::string> NextRecord(zv::testing::ChildProcess& host) {
        return host.WaitForLine("{\"record\":\"app_unresponsive_event_t\"");
    }

    // Belongs to the fixture and so outlives the hosts, which are locals of the test bodies: the
    // socket and tools stay in place until a host is gone.
    zv::testing::TempFolder folder;
    std::filesystem::path passwd;
};

TEST_F(NativeHostUnresponsive, DeliversThePostedEventsAndUnloadsTheAgentAtTheEnd) {
    auto host = StartHost();
    ASSERT_TRUE(host);
    ASSERT_EQ(Post({"pid=4242", "duration=9", "application=Editor", "user=ada", "appPath=/Applications/Editor.app",
                    "version=1.1", "publisher=Example Ltd"}),
              0);
    const auto record = NextRecord(*host);
    ASSERT_TRUE(record) << host->Output();
    const auto event = json::parse(*record);
    // Numbers are posted as text, "pid=4242", and must arrive as JSON numbers; the other fields
    // stay strings.
    EXPECT_EQ(event["pid"], 4242);
    EXPECT_EQ(event["duration"], 9);
    EXPECT_EQ(event["application"], "Editor");
    EXPECT_EQ(event["appPath"], "/Applications/Editor.app");
    EXPECT_EQ(event["user"], "ada");
    EXPECT_EQ(event["version"], "1.1");
    EXPECT_EQ(event["publisher"], "Example Ltd");

    // Has to come before the file is read, as the unload call is made only while the host shuts
    // down.
    ASSERT_TRUE(End(*host)) << host->Errors();
    // The whole file is compared, so a missing, repeated or additional launchctl call fails the
    // test, as does a wrong order. Both calls go through asuser 1001, which places them in the
    // session of ada.
    EXPECT_EQ(folder.Read("launchctl.runs"),
              "asuser 1001 /bin/launchctl load -w /Library/LaunchAgents/com.kv7.zuvan.RivOVIvazir.plist\n"
              "asuser 1001 /bin/launchctl unload -w /Library/LaunchAgents/com.kv7.zuvan.RivOVIvazir.plist\n");
}

// A poster that keeps its post coming a byte at a time, each byte well within the center's read
// limit of the one before: a post that will not end for a quarter of an hour.
class DribblingPoster {
public:
    // Connects at once and starts the sending thread only if that worked. The thread starts in the
    // body, when all members it uses have been initialised.
    DribblingPoster(const std::filesystem::path& socket, std::chrono::milliseconds pace) : pace_(pace) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // At most one byte less than the array is copied, and the address was zeroed above, so the
        // path stays terminated.
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        // Close-on-exec keeps the agent started later by the test from inheriting this connection.
        connection_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        connected_ = connection_ &&
                     ::connect(connection_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (connected_) {
            sender_ = std::thread([this] { dribble(); });
        }
    }
    // The flag is set under the mutex so that the change cannot fall between the thread's check
    // and its wait and be missed. The join is required: destroying a thread that is still joinable
    // ends the whole process.
    ~DribblingPoster() {
        {
            std::lock_guard guard(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (sender_.joinable()) {
            sender_.join();
        }
    }
    bool connected() const { return connected_; }

private:
    // Sends the length first and then one byte for each pace that passes without a stop. At a pace
    // of one second the 1024 announced bytes take 1024 seconds, about 17 minutes.
    void dribble() {
        const char length[4] = {0, 0, 0x04, 0};  // 1024 bytes to come
        // The high byte goes first: 4 * 256 gives 1024. MSG_NOSIGNAL turns a connection closed by
        // the other side into a failed send; otherwise SIGPIPE would end the test program.
        if (::send(connection_.get(), length, sizeof length, MSG_NOSIGNAL) != sizeof length) {
            return;
        }
        std::unique_lock lock(mutex_);
        // Returns false when the pace runs out with no stop asked for, which is the moment to send
        // a byte, and true as soon as stop_ is set, so the destructor need not wait out a full
        // pace. The mutex is released while waiting.
        while (!wake_.wait_for(lock, pace_, [this] { return stop_; })) {
            if (::send(connection_.get(), "x", 1, MSG_NOSIGNAL) != 1) {
                return;  // dropped by the center
            }
        }
    }

    const std::chrono::milliseconds pace_;
    // Closed after the destructor's body has joined the thread, so the thread never sends on a
    // closed descriptor.
    zv::testing::UniqueFd connection_;
    bool connected_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Guarded by mutex_; written by the destructor and read by the sending thread.
    bool stop_ = false;
    std::thread sender_;
};

// The slow poster came first and is still sending when the agent posts: the agent's event comes
// all the same.
TEST_F(NativeHostUnresponsive, APosterSendingAByteNowAndThenHoldsNoOtherPostBack) {
    auto host = StartHost();
    ASSERT_TRUE(host);
    DribblingPoster slow(folder / "notifications", std::chrono::milliseconds(1000));
    ASSERT_TRUE(slow.connected());
    // Leaves out version and publisher, which the full event of the first test carries, and is
    // still accepted.
    ASSERT_EQ(Post({"pid=4243", "duration=3", "application=Editor", "user=ada", "appPath=/Applications/Editor.app"}),
              0);
    const auto record = NextRecord(*host);
    ASSERT_TRUE(record) << "held back by the slow poster: " << host->Output();
    // The pid tells this event from anything else the host might print.
    EXPECT_EQ(json::parse(*record)["pid"], 4243);
    // The slow poster is still connected here, as it is destroyed only at the end of the test, so
    // an open post must not keep the host from ending in order.
    ASSERT_TRUE(End(*host)) << host->Errors();
}

TEST_F(NativeHostUnresponsive, APosterThatIsNeitherRootNorAConsoleUserIsRefused) {
    auto host = StartHost();
    ASSERT_TRUE(host);
    // Has no pid yet: each poster adds its own, 1 for the refused and 2 for the accepted one, so
    // the record shows whose post came through.
    const std::vector<std::string> event = {"duration=1", "application=A", "user=u", "appPath=/a"};
    std::vector<std::string> refused = event;
    refused.push_back("pid=1");
    zv::testing::ChildOptions nobody;
    // Both the real and the effective user are changed, so neither can still identify the poster
    // as the user running the test. Taking on another user needs the privilege to do so.
    nobody.realUid = 65534;
    nobody.effectiveUid = 65534;
    // Asks only that the agent started and ended; its exit code is not looked at, because the
    // refusal is judged by the records.
    ASSERT_TRUE(Post(refused, nobody));
    std::vector<std::string> taken = event;
    taken.push_back("pid=2");
    // Posted without options, thus as the user who runs the test, who must be root or a console
    // user for the post to be taken.
    ASSERT_EQ(Post(taken), 0);
    // The refused poster came first and delivers nothing: the one record is the second poster's.
    const auto record = NextRecord(*host);
    ASSERT_TRUE(record) << host->Output();
    EXPECT_EQ(json::parse(*record)["pid"], 2);
    ASSERT_TRUE(End(*host)) << host->Errors();
    // Counted after the host has ended, so a record of the refused post that arrived late would
    // still be found.
    EXPECT_EQ(Records(Lines(host->Output()), "app_unresponsive_event_t").size(), 1u) << host->Output();
}

}  // namespace
}  // namespace nativehost
