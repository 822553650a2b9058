#include "stop/rules/recovery_rule.h"

namespace vexa {

namespace {

std::wstring Code(uint32_t error) { return L"(" + std::to_wstring(error) + L")"; }

}  // namespace

bool ActsOnFailure(const ServiceFailureActions& actions) {
  for (const ServiceRecoveryAction& action : actions.actions)
    if (action.type != win::kScActionNone) return true;
  return false;
}

RecoveryJudgement JudgeRecovery(const RecoveryFacts& facts) {
  RecoveryJudgement judgement;
  switch (facts.suspension) {
    case Suspension::kNothingToSuspend:
    case Suspension::kUnsupported:
      return judgement;
    case Suspension::kUnreadable:
      judgement.note = L"its failure actions could not be read " + Code(facts.error);
      judgement.mayComeBack = true;
      break;
    case Suspension::kNotRecorded:
      judgement.note = L"its failure actions were left on, as the journal cannot keep them (" +
                       facts.problem + L")";
      judgement.mayComeBack = true;
      break;
    case Suspension::kNotSuspended:
      judgement.note = L"its failure actions could not be suspended " + Code(facts.error);
      judgement.mayComeBack = true;
      break;
    case Suspension::kSuspended:
      switch (facts.putBack) {
        case PutBack::kNotTried:
        case PutBack::kPutBack:
          break;
        case PutBack::kLeftForRestore:
          judgement.note = L"its failure actions are off until --restore";
          break;
        case PutBack::kFailed:
          judgement.note = L"its failure actions could not be put back " +
                           Code(facts.putBackError) + L"; --restore puts them back";
          break;
        case PutBack::kNotStopped:
          judgement.note =
              L"its failure actions are off until --restore: the service manager did not report "
              L"it stopped";
          break;
      }
      break;
  }
  return judgement;
}

}  // namespace vexa
