#include "Base64.h"
#include "Secrets.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fstream>

namespace {

std::string Basic(const std::string& credentials)
{
    std::string encoded(4 * ((credentials.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                  reinterpret_cast<const unsigned char*>(credentials.data()), static_cast<int>(credentials.size()));
    encoded.resize(static_cast<size_t>(n));
    return "Basic " + encoded;
}

TEST(ReportPasswords, AcceptsTheRightPasswordOnly)
{
    const ReportPasswords passwords = ReportPasswords::FromText(
        "# report logins\n\n" + ReportPasswords::MakeLine("maker", "correct horse", 1000) + "\r\n" +
            ReportPasswords::MakeLine("other", "pw:with:colons", 1000) + "\n",
        "passwords");
    EXPECT_TRUE(passwords.Accepts(Basic("maker:correct horse")));
    EXPECT_TRUE(passwords.Accepts(Basic("maker:correct horse")));   // again, from the cache
    EXPECT_TRUE(passwords.Accepts(Basic("other:pw:with:colons")));
    for (const std::string& header : {Basic("maker:wrong"), Basic("maker:correct horse "), Basic("nobody:correct horse"),
                                      Basic("maker"), std::string("Basic !!!"), std::string("Bearer x"), std::string(),
                                      Basic("other:correct horse")})
        EXPECT_FALSE(passwords.Accepts(header)) << header;
}

TEST(ReportPasswords, AFileWithAPlainPasswordOrNoLoginIsRefusedNamingTheLine)
{
    const std::string good = ReportPasswords::MakeLine("maker", "pw", 1000);
    for (const std::string& text : {std::string("maker:plaintext\n"), good + "\nsecond\n", std::string("maker:pbkdf2-sha256$10$00$00\n"),
                                    std::string("# nothing\n"), std::string()}) {
        try {
            ReportPasswords::FromText(text, "passwords.txt");
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("passwords.txt"), std::string::npos) << error.what();
        }
    }
}

TEST(KeyFile, TheFirstLineWithoutItsEndingIsTheKey)
{
    const std::string path = ::testing::TempDir() + "key.txt";
    std::ofstream(path) << "s3cret key\r\nignored\n";
    EXPECT_EQ(ReadKeyFile(path), "s3cret key");
    std::ofstream(path) << "\nkey on line two\n";
    EXPECT_THROW(ReadKeyFile(path), std::runtime_error);
    EXPECT_THROW(ReadKeyFile(path + ".missing"), std::runtime_error);
}

}  // namespace
