// Key material never reaches the log: the masking of answer texts, and the login answer as
// the log file receives it.
#include "result/secret_mask.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "result/log_capture.h"
#include "result/login_fixture.h"
#include "support/log.h"

namespace {

using okapa::IsSecretName;
using okapa::MaskSecrets;

// The match is whole-name and case-sensitive. A longer name that only contains a secret name
// ("ExchKeyTitle", "Keyboard", "Passwords") stays plain, and so do case variants such as "key" and
// "KEY". A namespace prefix such as "ns:" in front of a secret name still matches.
TEST(SecretMaskTest, SecretNames) {
  for (const char* name : {"Key", "AuthKey", "SessionKey", "SorlKey", "MsgKey", "CAKey", "ExchKey",
                           "TradeKey", "Password", "InitParam", "ns:Key"}) {
    EXPECT_TRUE(IsSecretName(name)) << name;
  }
  for (const char* name : {"ExchKeyTitle", "InitSignString", "Keyboard", "key", "KEY", "Passwords",
                           "ChangePassword", "InitParams", "initParam", "", "Ke"}) {
    EXPECT_FALSE(IsSecretName(name)) << name;
  }
}

// Only the value inside the quotes, or the whole content of a secret element (CDATA and nested
// tags included), becomes "***". Quote style, spacing, line breaks and the rest of the tag are
// kept. Empty and self-closing elements stay as they are, but an empty attribute value is still
// replaced.
TEST(SecretMaskTest, MasksAttributeValuesAndElementContents) {
  struct Case {
    const char* text;
    const char* masked;
  };
  const Case kCases[] = {
      {"", ""},
      {"<A Key='s1'/>", "<A Key='***'/>"},
      {"<A Key=\"s1\"/>", "<A Key=\"***\"/>"},
      {"<A Key = 's1' ID='9'>", "<A Key = '***' ID='9'>"},
      {"<A\nAuthKey=\n\"s'1\"\tB='2'/>", "<A\nAuthKey=\n\"***\"\tB='2'/>"},
      {"<A MsgKey='' SSID='x'/>", "<A MsgKey='***' SSID='x'/>"},
      {"<SessionKey>s1</SessionKey>", "<SessionKey>***</SessionKey>"},
      {"<SessionKey enc='1'>s1</SessionKey><X/>", "<SessionKey enc='1'>***</SessionKey><X/>"},
      {"<CAKey><![CDATA[s<1>]]></CAKey>", "<CAKey>***</CAKey>"},
      {"<CAKey>s<b>1</b>2</CAKey>", "<CAKey>***</CAKey>"},
      {"<SessionKey/><App>a</App>", "<SessionKey/><App>a</App>"},
      {"<SessionKey></SessionKey>", "<SessionKey></SessionKey>"},
      {"<Key>a</Key><Key>b</Key>", "<Key>***</Key><Key>***</Key>"},
      {"<Key>a</KeyX></Key>", "<Key>***</Key>"},
      {"< Password >p</Password>", "< Password >***</Password>"},
      // Names that only look alike keep their values.
      {"<ExchKeyTitle>t</ExchKeyTitle><A ExchKeyTitle='t' InitSignString='s'/>",
       "<ExchKeyTitle>t</ExchKeyTitle><A ExchKeyTitle='t' InitSignString='s'/>"},
      {"<A Keyboard='k' DispID='Key'/>", "<A Keyboard='k' DispID='Key'/>"},
      {"<Desc>the Key was wrong</Desc>", "<Desc>the Key was wrong</Desc>"},
      // Damaged texts leak nothing.
      {"<A Key='s1", "<A Key='***"},
      {"<SessionKey>s1", "<SessionKey>***"},
      {"<SessionKey>s1</Sess", "<SessionKey>***"},
      {"<A Key=s1 B='2'>", "<A Key=*** B='2'>"},
      {"<A Key=", "<A Key="},
      {"<A Key", "<A Key"},
      {"<SessionKey", "<SessionKey"},
      {"Key='s1' outside any tag", "Key='***' outside any tag"},
  };
  // Printing the input with each failure names the case that broke.
  for (const Case& c : kCases) EXPECT_EQ(MaskSecrets(c.text), c.masked) << c.text;
}

// The bytes before the secret attribute and after the tag must come back unchanged; only the Key
// value is replaced.
TEST(SecretMaskTest, MultibyteTextAroundSecretsIsKept) {
  // Big5 text whose second bytes are ASCII letters must not swallow or expose a value.
  const std::string text = "<A DispID='\xA6\x62\xB1\x4B' Key='s1'>\xA4\x40</A>";
  EXPECT_EQ(MaskSecrets(text), "<A DispID='\xA6\x62\xB1\x4B' Key='***'>\xA4\x40</A>");
}

// Reads raw bytes. A missing file gives an empty string, which lets the absence checks pass but
// makes every check for kept text fail.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SecretMaskTest, TheLoginAnswerReachesTheLogWithoutItsKeys) {
  okapa::LogCapture log;
  okapa::testing::LoginRun run;
  const std::string answer = okapa::testing::ReadLoginFixture("login_ok.xml");
  // The run reads the fixture through the login path with SubCmd 6, the number the log line below
  // must show.
  ASSERT_EQ(run.Run(answer, 1, 6), 1);
  EXPECT_EQ(run.login.GetText(), answer);  // the stored text stays whole
  EXPECT_EQ(log.Count(okapa::kLogInfo, "CResultLogin::Init Login SubCmd=[6]"), 1);

  // Reads the log file itself rather than the capture, so the check covers what was really written
  // to disk.
  const std::string logged = ReadFile(g_Log.CurrentFile());
  for (const char* secret :
       {"SORL-SECRET-1", "SESSION-SECRET-2", "EXCH-SECRET-3", "AUTH-SECRET-4", "ACCOUNT-SECRET-5",
        "MSG-SECRET-6", "ACCOUNT-SECRET-7", "CA-SECRET-8", "CA-SECRET-9"}) {
    // Each secret must first be present in the answer, so its absence from the log proves masking
    // rather than a fixture that lacks it.
    EXPECT_NE(answer.find(secret), std::string::npos) << secret;
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
  }
  // The rest of the answer is there to read.
  EXPECT_EQ(logged.find("store=user"), std::string::npos);  // a certificate's InitParam
  // Besides the unmasked fields, the masked markers must appear, showing that secret elements and
  // attributes were rewritten rather than dropped.
  for (const char* kept :
       {"A123456789", "Exchange key title", "sign me to test", "9801234",
        "<SessionKey>***</SessionKey>", "Key=\"***\"", "<InitParam>***</InitParam>"}) {
    EXPECT_NE(logged.find(kept), std::string::npos) << kept;
  }
}

}  // namespace
