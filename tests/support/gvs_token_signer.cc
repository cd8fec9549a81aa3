/*
 * Produces signatures, digests, MACs and whole tokens for tests by running the openssl tool on
 * files in a temporary folder. The signing, digest and HMAC helpers only assemble arguments and
 * share RunOpenssl, which reports a failure to the running test. Base64 is done here by hand, and
 * MakeRs256Token joins both halves into a token.
 */
#include "support/gvs_token_signer.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/host_command.h"
#include "support/temp_dir.h"

namespace {

// Appends the output options and then the input file, so `args` may hold only the subcommand and
// its options. The result is the raw bytes of the output file, or nullopt once the test has been
// marked as failed.
std::optional<std::string> RunOpenssl(std::vector<std::string> args, const std::string& input) {
  TempDir dir;
  WriteFileBytes(dir.File("input"), input);
  std::vector<std::string> argv = {"/usr/bin/openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Asks for raw bytes; without it a digest would be written as hexadecimal text.
  argv.push_back("-binary");
  argv.push_back("-out");
  argv.push_back(dir.File("output"));
  argv.push_back(dir.File("input"));
  ProcessResult result = RunHostCommand(argv, dir.path());
  if (!result.started || result.exitCode != 0) {
    ADD_FAILURE() << "openssl did not run: " << result.output;
    return std::nullopt;
  }
  return ReadFileBytes(dir.File("output"));
}

}  // namespace

std::string FixtureKeyPath(const std::string& name) {
  return std::string(VEX_SOURCE_DIR) + "/tests/fixtures/keys/" + name + ".pem";
}

std::string FixturePublicKeyText(const std::string& name) {
  TempDir dir;
  ProcessResult result = RunHostCommand(
      {"/usr/bin/openssl", "pkey", "-in", FixtureKeyPath(name), "-pubout", "-out", dir.File("pub.pem")},
      dir.path());
  if (!result.started || result.exitCode != 0) return {};
  std::string pem = ReadFileBytes(dir.File("pub.pem"));
  // Drops the BEGIN and END lines of the PEM and joins the others, which leaves the base64 as one
  // unbroken line.
  std::string text;
  size_t pos = 0;
  while (pos < pem.size()) {
    size_t end = pem.find('\n', pos);
    // A last line without a newline still counts; `pos` then moves past the end and the loop
    // stops.
    if (end == std::string::npos) end = pem.size();
    std::string line = pem.substr(pos, end - pos);
    if (line.rfind("-----", 0) != 0) text += line;
    pos = end + 1;
  }
  return text;
}

std::string TestBase64Url(const std::string& bytes, bool padded) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
  // bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts keep bytes from 0x80 up from being sign-extended and spoiling the higher bits.
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += kChars[v >> 18];
    out += kChars[(v >> 12) & 63];
    out += kChars[(v >> 6) & 63];
    out += kChars[v & 63];
  }
  size_t rest = bytes.size() - i;
  // One left-over byte gives two characters and two bytes give three: "M" (0x4D) becomes "TQ", or
  // "TQ==" when padded.
  if (rest > 0) {
    unsigned v = (unsigned char)bytes[i] << 16;
    if (rest == 2) v |= (unsigned char)bytes[i + 1] << 8;
    out += kChars[v >> 18];
    out += kChars[(v >> 12) & 63];
    if (rest == 2) out += kChars[(v >> 6) & 63];
    if (padded) out += rest == 2 ? "=" : "==";
  }
  return out;
}

std::string TestBase64(const std::string& bytes) {
  std::string text = TestBase64Url(bytes, true);
  for (char& c : text) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  return text;
}

std::optional<std::string> OpensslRsaSign(const std::string& input, const std::string& keyName,
                                          const std::string& digest, int pssSalt) {
  std::vector<std::string> args = {"dgst", "-" + digest, "-sign", FixtureKeyPath(keyName)};
  // Without these options openssl signs with PKCS#1 v1.5 padding, which is what RS256 needs.
  if (pssSalt > 0) {
    args.insert(args.end(), {"-sigopt", "rsa_padding_mode:pss", "-sigopt",
                             "rsa_pss_saltlen:" + std::to_string(pssSalt), "-sigopt", "rsa_mgf1_md:" + digest});
  }
  return RunOpenssl(args, input);
}

std::optional<std::string> OpensslDigest(const std::string& input, const std::string& digest) {
  return RunOpenssl({"dgst", "-" + digest}, input);
}

std::optional<std::string> OpensslHmac(const std::string& input, const std::string& secret,
                                       const std::string& digest) {
  return RunOpenssl({"dgst", "-" + digest, "-mac", "HMAC", "-macopt", "key:" + secret}, input);
}

std::string MakeRs256Token(const std::string& headerJson, const std::string& payloadJson,
                           const std::string& keyName) {
  // The signature covers this encoded text, not the raw JSON.
  std::string input = TestBase64Url(headerJson) + "." + TestBase64Url(payloadJson);
  std::optional<std::string> signature = OpensslRsaSign(input, keyName, "sha256");
  // When signing failed the token ends in a bare "."; RunOpenssl has already failed the test.
  return input + "." + TestBase64Url(signature.value_or(""));
}
