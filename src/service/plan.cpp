// The run plan: the defaults of a run, settled once.
#include "service/plan.h"

#include <openssl/evp.h>

#include "config/config.h"
#include "forge/marker.h"
#include "process/process.h"
#include "support/digits.h"

namespace tallyvane::service {

RunPlan MakePlan(const cli::Options& options, const config::RunConfig& config,
                 const Environment& env) {
  std::string name = options.BraintrustExperimentName.empty()
                         ? DefaultExperimentName(config.ci.experimentSeed)
                         : options.BraintrustExperimentName;
  std::string location = options.ResultLocation.empty() ? "./results" : options.ResultLocation;
  const std::string own[] = {"BRAINTRUST_EXPERIMENT_NAME=" + name,
                             "EVALS_RESULT_LOCATION=" + location};
  std::string directory = EnsureTrailingSlash(location);
  const bool shared = options.BraintrustExperimentName.empty() && config.ci.experimentSeed == "_";
  return RunPlan{.experimentName = std::move(name),
                 .sharedExperimentName = shared,
                 .apiKey = options.BraintrustAPIKey,
                 .resultLocation = std::move(location),
                 .resultDirectory = std::move(directory),
                 .command = options.CMD,
                 .commandEnv = process::ChildEnvironment(env, own),
                 .commentMarker = config.commentKey.empty()
                                      ? std::string(forge::kDefaultMarker)
                                      : "<!-- tallyvane:" + config.commentKey + " -->"};
}

std::string DefaultExperimentName(std::string_view seed) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The digest only names an experiment; it protects nothing. So it is asked for outside any
  // FIPS-only default ("-fips"), which would otherwise refuse MD5 on such systems.
  EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", "-fips");
  const int ok =
      md5 != nullptr && EVP_Digest(seed.data(), seed.size(), digest, &size, md5, nullptr);
  EVP_MD_free(md5);
  // Only a broken libcrypto gets here; the empty name then fails the lookup visibly.
  if (ok != 1) return {};
  std::string hex;
  hex.reserve(2 * size);
  for (unsigned int i = 0; i < size; ++i) AppendHex(hex, digest[i], 2);
  return hex;
}

std::string EnsureTrailingSlash(std::string_view path) {
  std::string slashed(path);
  if (slashed.empty() || slashed.back() != '/') slashed += '/';
  return slashed;
}

}  // namespace tallyvane::service
