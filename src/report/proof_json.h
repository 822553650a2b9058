// The proof's object in the JSON document of a stop. Apart from proof_report.h, so that only the
// writers of the document see the JSON library.
#pragma once

#include <nlohmann/json.hpp>

#include "report/proof_report.h"

namespace vexa {

/// The document's "proof" object.
nlohmann::ordered_json ProofJson(const ReplaceProof& proof);

}  // namespace vexa
