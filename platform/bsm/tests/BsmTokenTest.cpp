/*
 * Checks fetchToken and recordLengthOf against records made by BsmRecordWriter and against byte
 * arrays written by hand. The writer's records prove that each field survives the round trip, and
 * cutting them short proves that a partial token is refused. The arrays cover input the writer is
 * not asked for, such as a wrong magic number or a NUL inside a text. Tokens are found one after
 * another by adding up their lengths, so a wrong length would spoil every token behind it.
 */
#include "platform/bsm/BsmToken.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/bsm/BsmRecordWriter.h"

namespace platform::bsm {
namespace {

// Walks the record from token to token and stops at the first one that is refused. It reports no
// error itself: the result is just shorter, which the caller's check on the count catches.
std::vector<Token> tokensOf(const std::vector<std::uint8_t>& record) {
    std::vector<Token> tokens;
    std::size_t offset = 0;
    while (offset < record.size()) {
        auto token = fetchToken(record.data() + offset, record.size() - offset);
        if (!token) {
            break;
        }
        // The length is taken before the token is moved into the vector.
        offset += token->length;
        tokens.push_back(std::move(*token));
    }
    return tokens;
}

// The user ids, group ids, pid and session id all differ, so a reader that mixes up two fields
// cannot pass by chance.
Subject sampleSubject() {
    Subject subject;
    subject.auditUserId = 501;
    subject.effectiveUserId = 0;
    subject.effectiveGroupId = 20;
    subject.realUserId = 502;
    subject.realGroupId = 21;
    subject.pid = 4242;
    subject.sessionId = 100007;
    return subject;
}

TEST(BsmToken, EveryKindTheWriterMakesReadsBack) {
    // Each of the four header forms is paired with each of the four subject forms, 16 records in
    // all, since either one shifts the offset of everything after it.
    for (const std::uint8_t headerId : {kHeader32, kHeader64, kHeader32Ex, kHeader64Ex}) {
        for (const std::uint8_t subjectId : {kSubject32, kSubject64, kSubject32Ex, kSubject64Ex}) {
            // Cast to int because a std::uint8_t would be printed as a character.
            SCOPED_TRACE(testing::Message() << int(headerId) << "/" << int(subjectId));
            // The order of these calls fixes the indexes used below. Eight calls add tokens 1 to
            // 8, the writer puts the header at 0, and finish() closes with the trailer at 9, which
            // makes ten.
            const auto record = BsmRecordWriter(kEventExecve, 1700000000, 5000000, headerId)
                                    .execArguments({"ls", "", "-l"})
                                    .path("/bin/ls")
                                    .argument(1, 77, "child PID")
                                    .argument(2, 0x1122334455667788ull, "wide", true)
                                    .subject(sampleSubject(), subjectId)
                                    .text("Touch ID authentication")
                                    .exit(3, 0)
                                    .returnToken(1, 0xFFFFFFFF)
                                    .finish();
            const auto tokens = tokensOf(record);
            ASSERT_EQ(tokens.size(), 10u);
            EXPECT_EQ(tokens[0].id, headerId);
            // The header's length counts the whole record, header and trailer included. The
            // trailer's own length and recordLengthOf must agree with it below.
            EXPECT_EQ(tokens[0].header.recordLength, record.size());
            EXPECT_EQ(tokens[0].header.eventType, kEventExecve);
            EXPECT_EQ(tokens[0].header.seconds, 1700000000u);
            // The empty argument in the middle must be kept as an argument of its own, not dropped
            // or taken for the end of the list.
            EXPECT_EQ(tokens[1].arguments, (std::vector<std::string>{"ls", "", "-l"}));
            EXPECT_EQ(tokens[2].text, "/bin/ls");
            EXPECT_EQ(tokens[3].argumentNumber, 1);
            EXPECT_EQ(tokens[3].argumentValue, 77u);
            EXPECT_EQ(tokens[3].text, "child PID");
            // This value does not fit in 32 bits, so the argument is written in its 64-bit form
            // and must come back with its upper half intact.
            EXPECT_EQ(tokens[4].id, kArgument64);
            EXPECT_EQ(tokens[4].argumentValue, 0x1122334455667788ull);
            EXPECT_EQ(tokens[5].id, subjectId);
            EXPECT_EQ(tokens[5].subject.pid, 4242u);
            EXPECT_EQ(tokens[5].subject.effectiveUserId, 0u);
            EXPECT_EQ(tokens[5].subject.realUserId, 502u);
            EXPECT_EQ(tokens[5].subject.sessionId, 100007u);
            EXPECT_EQ(tokens[6].text, "Touch ID authentication");
            EXPECT_EQ(tokens[7].exitStatus, 3u);
            EXPECT_EQ(tokens[8].returnStatus, 1);
            EXPECT_EQ(tokens[8].returnValue, 0xFFFFFFFFu);
            EXPECT_EQ(tokens[9].id, kTrailer);
            EXPECT_EQ(tokens[9].trailerLength, record.size());
            EXPECT_EQ(recordLengthOf(record.data(), record.size()), record.size());
        }
    }
}

TEST(BsmToken, TruncatedAndMalformedTokensAreAbsent) {
    const auto record = BsmRecordWriter(kEventFork).path("/bin/sh").execArguments({"a", "b"}).finish();
    const auto header = fetchToken(record.data(), record.size());
    ASSERT_TRUE(header);
    // Every cut of every token is refused rather than read past.
    std::size_t offset = 0;
    while (offset < record.size()) {
        const auto whole = fetchToken(record.data() + offset, record.size() - offset);
        // Stops the test when a token is refused, as its length is needed both for the cuts and to
        // move on.
        ASSERT_TRUE(whole);
        // Runs from no bytes at all to one byte short, so a token of 7 bytes is tried with 0 to 6.
        // The bytes beyond the cut are still there in memory, and only the size passed in says
        // that they must not be used.
        for (std::size_t cut = 0; cut < whole->length; ++cut) {
            EXPECT_FALSE(fetchToken(record.data() + offset, cut)) << int(whole->id) << " cut at " << cut;
        }
        offset += whole->length;
    }
    // Seven bytes are a full trailer, so it is the magic number that gets this one refused and not
    // a lack of bytes.
    const std::vector<std::uint8_t> badMagic = {kTrailer, 0xb1, 0x06, 0, 0, 0, 7};
    EXPECT_FALSE(fetchToken(badMagic.data(), badMagic.size()));
    // An id that stands for no known token has no known length either, so there is nothing to
    // return and no way to step over it.
    const std::vector<std::uint8_t> unknown = {0x99, 0, 0, 0};
    EXPECT_FALSE(fetchToken(unknown.data(), unknown.size()));
    const std::vector<std::uint8_t> badAddress = {kSubject32Ex,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  9,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0,
                                                  0};
    EXPECT_FALSE(fetchToken(badAddress.data(), badAddress.size()));
    // The bytes begin with a trailer's id instead of a header's, so no record length is taken from
    // them, although a 7 stands where a trailer keeps its length.
    EXPECT_FALSE(recordLengthOf(badMagic.data(), badMagic.size()));
}

TEST(BsmToken, TextEndsAtItsFirstNul) {
    // The declared size of 5 covers a, b, NUL, c and NUL. The text stops at the first NUL and
    // gives "ab", but the token's length is still 1 + 2 + 5 = 8, so that the next token is looked
    // for in the right place.
    const std::vector<std::uint8_t> text = {kText, 0, 5, 'a', 'b', 0, 'c', 0};
    const auto token = fetchToken(text.data(), text.size());
    ASSERT_TRUE(token);
    EXPECT_EQ(token->text, "ab");
    EXPECT_EQ(token->length, 8u);
}

}  // namespace
}  // namespace platform::bsm
