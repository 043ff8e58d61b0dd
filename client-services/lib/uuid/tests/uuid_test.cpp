/*
 * UUIDs: both text forms, kinds, version-4 bits, location UUIDs of one file
 * under two spellings, and the host UUID from the machine's first "en"
 * interface, in a network namespace of the test's own.
 */
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/public/hostinfoSystem.h"
#include "lib/public/uuid.h"
#include "platform/digest/Sha1.h"
#include "testing/RunInChild.h"
#include "testing/TakeCString.h"
#include "testing/TempFolder.h"

using ::testing::HasSubstr;
using zv::testing::RunInChild;
using zv::testing::TakeCString;

namespace {

// Checks the UUID texts, kind marks and digests by parsing the results back or building the
// expected value again from its inputs. Location UUIDs are tried on a real file in a temporary
// folder, reached by two spellings. The host UUID needs a controlled machine identity, so one test
// starts this program again inside a fresh network namespace, where the probe test prints its
// values for the parent to check. Outcomes that end the process or go to the log are observed in a
// child.
std::string
Spaced(const uint8_t bytes[UUID_SIZE])
{
   return TakeCString(UUID_FormatSpaced(bytes));
}

TEST(UUIDText, SpacedRoundTripsAndConverts)
{
   uint8_t bytes[UUID_SIZE];
   for (size_t i = 0; i < UUID_SIZE; i++) {
      // Multiples of 0x11 run from 00 to ff over the sixteen bytes, so a swapped or lost byte
      // shows up at once.
      bytes[i] = (uint8_t)(i * 0x11);
   }
   std::string spaced = Spaced(bytes);
   EXPECT_EQ(spaced, "00 11 22 33 44 55 66 77-88 99 aa bb cc dd ee ff");
   uint8_t parsed[UUID_SIZE];
   ASSERT_TRUE(UUID_ParseSpaced(parsed, spaced.c_str()));
   EXPECT_EQ(memcmp(parsed, bytes, UUID_SIZE), 0);

   char standard[64];
   EXPECT_STREQ(UUID_SpacedToStandard(spaced.c_str(), standard, sizeof standard),
                "00112233-4455-6677-8899-aabbccddeeff");

   // One text has something after the last byte, one a first number of 0x1ff that doesn't fit a
   // byte, and one is cut off before its sixteenth number.
   for (std::string bad : {spaced + " extra", "1ff" + spaced.substr(2), spaced.substr(0, 40)}) {
      EXPECT_FALSE(UUID_ParseSpaced(parsed, bad.c_str())) << bad;
      EXPECT_EQ(UUID_SpacedToStandard(bad.c_str(), standard, sizeof standard), nullptr);
   }
   EXPECT_TRUE(UUID_ParseSpaced(parsed, (spaced + "  ").c_str())) << "trailing blanks are fine";
}

TEST(UUIDText, StandardForms)
{
   UUIDGuid guid;
   ASSERT_TRUE(UUID_ParseStandard(&guid, "00112233-4455-6677-8899-aabbccddeeff"));
   // This form holds the fields as numbers, so data1 reads as the digits are written.
   EXPECT_EQ(guid.data1, 0x00112233u);
   EXPECT_EQ(guid.data2, 0x4455u);
   EXPECT_EQ(guid.data3, 0x6677u);
   EXPECT_EQ(guid.data4[0], 0x88u);
   EXPECT_EQ(guid.data4[7], 0xffu);

   ASSERT_TRUE(UUID_ParseStandardBytes(&guid, "00112233-4455-6677-8899-aabbccddeeff"));
   // This form is compared in memory instead: its bytes must lie in the order of the text, which
   // on a little-endian machine means swapped numbers in the first three fields.
   const uint8_t *raw = reinterpret_cast<const uint8_t *>(&guid);
   for (size_t i = 0; i < UUID_SIZE; i++) {
      EXPECT_EQ(raw[i], (uint8_t)(i * 0x11)) << i;
   }
   // The first text is two digits short, the second has a plus sign where the third hyphen
   // belongs, and the third doesn't start with a hex digit.
   EXPECT_FALSE(UUID_ParseStandard(&guid, "00112233-4455-6677-8899-aabbccddee"));
   EXPECT_FALSE(UUID_ParseStandard(&guid, "00112233-4455-6677+8899-aabbccddeeff"));
   EXPECT_FALSE(UUID_ParseStandard(&guid, "zz112233-4455-6677-8899-aabbccddeeff"));
}

TEST(UUIDKinds, CreatedIdentifiersCarryTheirKind)
{
   struct {
      int kind;
      uint8_t first;
   } cases[] = {
      {UUID_KIND_LOCATION, 'J'}, {UUID_KIND_RANDOM, 'R'}, {UUID_KIND_B, 'B'}, {UUID_KIND_P, 'P'}};
   for (const auto &c : cases) {
      std::string text = TakeCString(UUID_CreateOfKind(0x5A, c.kind));
      uint8_t bytes[UUID_SIZE];
      ASSERT_TRUE(UUID_ParseSpaced(bytes, text.c_str())) << text;
      EXPECT_EQ(UUID_Kind(bytes), c.kind);
      EXPECT_EQ(bytes[0], c.first);
      // Only the B and P kinds store the value in their second byte; for the others the answer is
      // no whatever that byte happens to be.
      EXPECT_EQ(UUID_HasKindValue(bytes, 0x5A), c.kind == UUID_KIND_B || c.kind == UUID_KIND_P);
   }
   uint8_t bytes[UUID_SIZE];
   ASSERT_TRUE(UUID_ParseSpaced(bytes, TakeCString(UUID_CreateRandom()).c_str()));
   EXPECT_EQ(UUID_Kind(bytes), UUID_KIND_RANDOM);
   bytes[0] = 'x';
   EXPECT_EQ(UUID_Kind(bytes), UUID_KIND_OTHER);
   EXPECT_NE(TakeCString(UUID_CreateRandom()), TakeCString(UUID_CreateRandom()));

   // 4 is not a kind the function creates, and it ends the process there, hence the child. The
   // expected message carries a fixed number, not the place of the call.
   zv::testing::ChildOutcome outcome = RunInChild([] { UUID_CreateOfKind(0, 4); });
   EXPECT_EQ(outcome.exitCode, 1);
   EXPECT_THAT(outcome.output, HasSubstr("NOT_REACHED lib/uuid/uuid:305"));
}

TEST(UUIDVersion4, VersionAndVariantBits)
{
   // The input is random, so many rounds are needed to show that the fixed bits don't come from
   // chance.
   for (int i = 0; i < 200; i++) {
      uint8_t bytes[UUID_SIZE];
      ASSERT_TRUE(UUID_GenerateV4(bytes));
      EXPECT_EQ(bytes[6] >> 4, 4);
      // The top two bits are binary 10, the variant of the standard UUID layout.
      EXPECT_EQ(bytes[8] >> 6, 2);
      UUIDGuid guid;
      ASSERT_TRUE(UUID_GenerateV4Guid(&guid));
      EXPECT_EQ(guid.data3 >> 12, 4);
      EXPECT_EQ(guid.data4[0] >> 6, 2);
   }
}

TEST(UUIDLocation, SameFileSameUUID)
{
   zv::testing::TempFolder folder;
   std::string file = folder.path() / "file";
   // The file has to exist for realpath to resolve it further down.
   FILE *f = fopen(file.c_str(), "w");
   ASSERT_NE(f, nullptr);
   fclose(f);
   std::string other = (folder.path() / "." / "file").string();

   std::string a = TakeCString(UUID_CreateLocation(file.c_str(), 0));
   EXPECT_EQ(TakeCString(UUID_CreateLocation(file.c_str(), 0)), a);
   EXPECT_EQ(TakeCString(UUID_CreateLocation(other.c_str(), 0)), a);
   uint8_t bytes[UUID_SIZE];
   ASSERT_TRUE(UUID_ParseSpaced(bytes, a.c_str()));
   EXPECT_EQ(UUID_Kind(bytes), UUID_KIND_LOCATION);
   // Nothing exists under this name, yet it still gets a UUID, which differs because the path is
   // part of the digest.
   EXPECT_NE(TakeCString(UUID_CreateLocation((folder.path() / "elsewhere").c_str(), 0)), a);

   /* The digest is of the host UUID text followed by the canonical path. */
   std::string host = TakeCString(UUID_GetHostUUID());
   std::string canonical = TakeCString(realpath(file.c_str(), nullptr));
   std::string input = host + canonical;
   auto digest = platform::digest::sha1(input.data(), input.size());
   // The mark overwrites the first two digest bytes, so only the remaining fourteen depend on host
   // and path.
   digest[0] = 'J';
   digest[1] = 'W';
   EXPECT_EQ(Spaced(digest.data()), a);

   // The child's output is captured, so the warning can be checked; exit code 2 would mean that a
   // UUID came back.
   zv::testing::ChildOutcome outcome = RunInChild([] {
      if (UUID_CreateLocation("/tmp", 3) != NULL) {
         _exit(2);
      }
   });
   EXPECT_EQ(outcome.exitCode, 0);
   EXPECT_THAT(outcome.output, HasSubstr("UUID_CreateLocation: Unknown scheme control value 3\n"));
}

// HostUUIDInNamespace sets this for the process it starts; in an ordinary run it is unset and the
// probe skips itself.
constexpr char kProbeVariable[] = "CS_UUID_HOST_PROBE";

/*
 * Not a test on its own: the probe that HostUUIDInNamespace runs in a fresh
 * process (the machine identity is cached once per process), printing the
 * host UUID and the one expected from the machine identity.
 */
TEST(UUIDHostProbe, PrintsTheHostUUID)
{
   if (getenv(kProbeVariable) == NULL) {
      GTEST_SKIP() << "run by UUIDHost";
   }
   uint32_t hostNameHash;
   uint64_t hardwareId;
   Hostinfo_MachineID(&hostNameHash, &hardwareId);
   // Works out the expected digest apart from the library: over the eight bytes of the hardware
   // id, or the four of the host-name hash when the id is 0.
   platform::digest::Sha1Digest expected =
      hardwareId != 0 ? platform::digest::sha1(&hardwareId, sizeof hardwareId)
                      : platform::digest::sha1(&hostNameHash, sizeof hostNameHash);
   expected[0] = 'R';
   std::string host = TakeCString(UUID_GetHostUUID());
   EXPECT_EQ(TakeCString(UUID_GetHostUUIDAlias()), host);
   printf("host=%s\nwanted=%s\nhardware=%llx\n", host.c_str(), Spaced(expected.data()).c_str(),
          (unsigned long long)hardwareId);
   fflush(stdout);
   EXPECT_EQ(host, Spaced(expected.data()));
}

/* In a network namespace of its own, after setup (NULL: no "en" interface at all). */
std::string
HostUUIDInNamespace(const char *setup)
{
   zv::testing::ChildOutcome outcome = RunInChild([setup] {
      // A new network namespace starts without the machine's own interfaces, so only what the
      // setup command adds can be found.
      if (unshare(CLONE_NEWNET) != 0) {
         printf("unshare failed\n");
         _exit(2);
      }
      if (setup != NULL && system(setup) != 0) {
         printf("setup failed\n");
         _exit(3);
      }
      setenv(kProbeVariable, "1", 1);
      // The namespace outlives the exec while the process image is replaced, so the probe works
      // out the machine identity afresh. The exec returns only on failure, which exit code 4
      // reports.
      execl("/proc/self/exe", "cs_uuid_tests", "--gtest_filter=UUIDHostProbe.PrintsTheHostUUID",
            (char *)NULL);
      _exit(4);
   });
   // Zero also means that the probe's own expectations held, since a failed test makes the program
   // exit with another code.
   EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
   return outcome.output;
}

TEST(UUIDHost, FromTheFirstEnInterface)
{
   // Creating a network namespace and adding interfaces to it takes privileges an ordinary user
   // usually lacks.
   if (geteuid() != 0) {
      GTEST_SKIP() << "needs root for a network namespace";
   }
   std::string output = HostUUIDInNamespace(
      "ip link add en0 type veth peer name peer0 && ip link set en0 address 02:11:22:33:44:55");
   /* The six address bytes, as a little-endian 64-bit number. */
   EXPECT_THAT(output, HasSubstr("hardware=554433221102\n"));
   // 0x52 is the letter R, the mark of a host UUID.
   EXPECT_THAT(output, HasSubstr("host=52 "));

   std::string noInterface = HostUUIDInNamespace(NULL);
   EXPECT_THAT(noInterface, HasSubstr("hardware=0\n")) << "the host-name hash stands in";
}

} // namespace
