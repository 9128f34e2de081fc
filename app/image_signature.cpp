/*
 * Applies the machine's signature policy to an image file and records a refusal in the run
 * history. DecideSignature reads the policy, checks the file's signature against the trusted keys,
 * reports on standard error any setting or key that could not be read, and builds the refusal
 * text. RecordRefusedRun then files that refusal as a run record.
 */
#include "app/image_signature.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "card/card_interface.h"
#include "platform/printable_text.h"
#include "platform/user_name.h"
#include "programming/run_history.h"

namespace qvr {

SignatureDecision DecideSignature(const std::string& file, bool unattended, const char* program) {
  SignatureDecision decision;
  const platform::SignaturePolicySetting setting = platform::ReadSignaturePolicy();
  decision.policy = setting.policy;
  if (setting.problem)
    std::fprintf(stderr, "%s: %s\n", program, platform::PrintableText(*setting.problem, false).c_str());
  std::vector<std::string> keyProblems;
  decision.check = CheckMachineSignature(file, keyProblems);
  // Only where the policy asks: a key file that cannot be used matters then.
  if (decision.policy != platform::SignaturePolicy::Off)
    for (const std::string& problem : keyProblems)
      std::fprintf(stderr, "%s: trusted key left out: %s\n", program, platform::PrintableText(problem, false).c_str());
  // A refused run is one that SignatureAllows does not permit for this policy, verdict and
  // attendance; `unattended` is passed on unchanged.
  decision.refused = !SignatureAllows(decision.policy, decision.check.verdict, unattended);
  // The refusal text is built only for a refusal; otherwise it stays empty.
  if (decision.refused)
    decision.refusal = file + ": " + SignatureText(decision.check) + "; the signature policy \"" +
                       platform::SignaturePolicyWord(decision.policy) +
                       "\" programs only images signed by a trusted key (" + VerdictOf(decision.check.verdict).word +
                       ")";
  return decision;
}

std::optional<std::string> RecordRefusedRun(const char* program, const RecordVersion& image, std::uint32_t firmwareWord,
                                            const std::string& text) {
  RunRecord record;
  record.time = std::chrono::system_clock::now();
  record.program = program;
  record.user = platform::UserName();
  record.route = CardRoute();
  record.card = CardName();
  record.image = image;
  // Before and after are the same word, because a refused run never writes to the card; for the
  // same reason blocks and duration are zero.
  record.firmwareBefore = firmwareWord;
  record.firmwareAfter = firmwareWord;
  record.blocks = 0;
  record.outcome = RunOutcome::SignatureRefused;
  record.text = OutcomeText(RunOutcome::SignatureRefused, text);
  record.duration = std::chrono::milliseconds(0);
  return AppendRunRecord(record);
}

}  // namespace qvr
