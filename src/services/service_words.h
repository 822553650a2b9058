// The words for a service's state and start type, as the JSON document and the journal spell
// them: beside the service types, so that whoever writes or reads them needs no report.
#pragma once

#include <cstdint>
#include <string>

namespace vexa {

/// The name of a service state ("running", ...) and of a start type ("auto", ...) as the JSON
/// document and the journal spell them; empty for a value they do not know.
const wchar_t* ServiceStateName(uint32_t state);
const wchar_t* StartTypeName(uint32_t startType);
/// The start type of a name StartTypeName gives; false for any other text.
bool StartTypeFromName(const std::wstring& name, uint32_t* startType);

}  // namespace vexa
