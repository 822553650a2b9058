#include "stop/recovery.h"

#include "log/log_stream.h"

namespace vexa {

namespace {

std::wstring Code(uint32_t error) { return L"(" + std::to_wstring(error) + L")"; }

}  // namespace

bool ActsOnFailure(const ServiceFailureActions& actions) {
  for (const ServiceRecoveryAction& action : actions.actions)
    if (action.type != win::kScActionNone) return true;
  return false;
}

RecoveryFacts SuspendRecovery(StopActions& actions, const std::wstring& name) {
  RecoveryFacts facts;
  const uint32_t readError = actions.ReadFailureActions(name, &facts.actions);
  if (readError == win::kErrorInvalidLevel) {
    LogDebug() << L"The system does not support failure actions: those of " << name
               << L" are left as they are." << EndLine;
    facts.suspension = Suspension::kUnsupported;
    return facts;
  }
  if (readError != 0) {
    facts.suspension = Suspension::kUnreadable;
    facts.error = readError;
    return facts;
  }
  // The default kNothingToSuspend stands, so such a service is neither recorded nor changed.
  if (!ActsOnFailure(facts.actions)) return facts;
  if (!actions.RecordFailureActions(name, facts.actions, &facts.problem)) {
    LogDebug() << L"The failure actions of " << name << L" are left as they are: the journal "
               << L"cannot keep them (" << facts.problem << L")." << EndLine;
    facts.suspension = Suspension::kNotRecorded;
    return facts;
  }
  // facts.actions still holds the original, which the put back needs.
  const uint32_t changeError = actions.SetFailureActions(name, ServiceFailureActions());
  if (changeError != 0) {
    facts.suspension = Suspension::kNotSuspended;
    facts.error = changeError;
    return facts;
  }
  LogDebug() << L"The failure actions of " << name << L" are suspended while it is forced."
             << EndLine;
  facts.suspension = Suspension::kSuspended;
  return facts;
}

void PutBackRecovery(StopActions& actions, const std::wstring& name, RecoveryFacts* facts) {
  // The suspension is not looked at here: unless it is kSuspended, facts->actions may not hold
  // what the service had.
  const uint32_t error = actions.SetFailureActions(name, facts->actions);
  if (error != 0) {
    facts->putBack = PutBack::kFailed;
    facts->putBackError = error;
    return;
  }
  LogDebug() << L"The failure actions of " << name << L" are put back." << EndLine;
  facts->putBack = PutBack::kPutBack;
}

RecoveryJudgement JudgeRecovery(const RecoveryFacts& facts, bool held) {
  RecoveryJudgement judgement;
  const wchar_t kMayStart[] = L": the service manager may start it again";
  switch (facts.suspension) {
    case Suspension::kNothingToSuspend:
    case Suspension::kUnsupported:
      return judgement;
    case Suspension::kUnreadable:
      judgement.note = L"its failure actions could not be read " + Code(facts.error) + kMayStart;
      judgement.mayComeBack = true;
      break;
    case Suspension::kNotRecorded:
      judgement.note = L"its failure actions were left on, as the journal cannot keep them (" +
                       facts.problem + L")" + kMayStart;
      judgement.mayComeBack = true;
      break;
    case Suspension::kNotSuspended:
      judgement.note =
          L"its failure actions could not be suspended " + Code(facts.error) + kMayStart;
      judgement.mayComeBack = true;
      break;
    case Suspension::kSuspended:
      switch (facts.putBack) {
        case PutBack::kPutBack:
          return judgement;
        case PutBack::kNotTried:
          // Left off on purpose for a hold; anything else that left them off is a warning.
          judgement.note = L"its failure actions are off until --restore";
          judgement.warning = !held;
          return judgement;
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
  judgement.warning = true;
  return judgement;
}

}  // namespace vexa
