// The eight blocks' descriptions, found by model name, for tests that check the plug-ins and the
// fact table against what the descriptions declare.
#pragma once

#include <stdexcept>
#include <string>

#include "controllers/Qel_Lib_wexa_current_controller_dq_sub_description.h"
#include "controllers/Qel_Lib_wexa_current_controller_sub_description.h"
#include "controllers/Qel_Lib_wexa_position_controller_dq_sub_description.h"
#include "controllers/Qel_Lib_wexa_position_controller_sub_description.h"
#include "controllers/Qel_Lib_wexa_velocity_controller_dq_sub_description.h"
#include "controllers/Qel_Lib_wexa_velocity_controller_sub_description.h"
#include "plants/Qel_Lib_motor_dq_sub_description.h"
#include "plants/Qel_Lib_motor_sub_description.h"

namespace qeltest {

// Finds a block description by exact model name with a linear scan of the eight pointers. An
// unknown name throws std::invalid_argument naming that model, so a misspelt model fails the test
// rather than yielding some other description.
inline const qeldesc::BlockDescription& descriptionOf(const std::string& model) {
    // Built once, on the first call, from the addresses of each block's kDescription. The order
    // does not matter because the lookup matches on modelName.
    static const qeldesc::BlockDescription* const descriptions[] = {
        &Qel_Lib_motor_dq_sub::kDescription,
        &Qel_Lib_motor_sub::kDescription,
        &Qel_Lib_wexa_current_controller_sub::kDescription,
        &Qel_Lib_wexa_current_controller_dq_sub::kDescription,
        &Qel_Lib_wexa_velocity_controller_sub::kDescription,
        &Qel_Lib_wexa_velocity_controller_dq_sub::kDescription,
        &Qel_Lib_wexa_position_controller_sub::kDescription,
        &Qel_Lib_wexa_position_controller_dq_sub::kDescription,
    };
    for (const qeldesc::BlockDescription* description : descriptions)
        if (description->modelName == model) return *description;
    throw std::invalid_argument("no description of " + model);
}

}  // namespace qeltest
