// The default experiment name and its digest.
#include "service/experiment_name.h"

#include <openssl/evp.h>

#include "ci/ci.h"
#include "support/digits.h"

namespace tallyvane::service {

std::string DefaultExperimentName(const Environment& env) {
  return DefaultExperimentName(ci::Detect(env).experimentSeed);
}

std::string DefaultExperimentName(std::string_view seed) {
  return hashExperimentName(seed);
}

std::string hashExperimentName(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The digest only names an experiment; it protects nothing. So it is asked for outside any
  // FIPS-only default ("-fips"), which would otherwise refuse MD5 on such systems.
  EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", "-fips");
  const int ok =
      md5 != nullptr && EVP_Digest(text.data(), text.size(), digest, &size, md5, nullptr);
  EVP_MD_free(md5);
  // Only a broken libcrypto gets here; the empty name then fails the lookup visibly.
  if (ok != 1) return {};
  std::string hex;
  hex.reserve(2 * size);
  for (unsigned int i = 0; i < size; ++i) AppendHex(hex, digest[i], 2);
  return hex;
}

}  // namespace tallyvane::service
