// The record fields of the speed and current cascade (speed_current_cascade.h), which works on
// the records of the velocity and position controllers by field name: the two controllers of a
// form (single output or dq) have records with the same fields in the same order, described here
// once for each form.
#pragma once

#include "runtime/block_description.h"

namespace qelcontroller {

template <class Rtb>
inline constexpr qeldesc::FieldDescription kCascadeRtbFields[] = {
    QEL_RECORD_FIELD(Rtb, measuredCopy),
    QEL_RECORD_FIELD(Rtb, currentIntegratorInput),
    QEL_RECORD_FIELD(Rtb, speedIntegratorInput),
    QEL_RECORD_FIELD(Rtb, speedUpperLimit),
    QEL_RECORD_FIELD(Rtb, speedLowerLimit),
    QEL_RECORD_FIELD(Rtb, outputLimit),
    QEL_RECORD_FIELD(Rtb, saturatedHigh),
    QEL_RECORD_FIELD(Rtb, saturatedLow),
};
template <class Rtdw>
inline constexpr qeldesc::FieldDescription kCascadeRtdwFields[] = {
    QEL_RECORD_FIELD(Rtdw, speedIntegratorState),
    QEL_RECORD_FIELD(Rtdw, currentIntegratorState),
    QEL_RECORD_FIELD(Rtdw, saturatedHighPrev),
    QEL_RECORD_FIELD(Rtdw, saturatedLowPrev),
};

template <class Rtb>
inline constexpr qeldesc::FieldDescription kDqCascadeRtbFields[] = {
    QEL_RECORD_FIELD(Rtb, integratorInputQ),
    QEL_RECORD_FIELD(Rtb, integratorInputD),
    QEL_RECORD_FIELD(Rtb, speedIntegratorInput),
    QEL_RECORD_FIELD(Rtb, speedUpperLimit),
    QEL_RECORD_FIELD(Rtb, speedLowerLimit),
    QEL_RECORD_FIELD(Rtb, couplingFactorScaled),
    QEL_RECORD_FIELD(Rtb, outputLimitQ),
    QEL_RECORD_FIELD(Rtb, outputLimitD),
    QEL_RECORD_FIELD(Rtb, saturatedHigh),
    QEL_RECORD_FIELD(Rtb, saturatedLow),
};
template <class Rtdw>
inline constexpr qeldesc::FieldDescription kDqCascadeRtdwFields[] = {
    QEL_RECORD_FIELD(Rtdw, speedIntegratorState),
    QEL_RECORD_FIELD(Rtdw, integratorStateQ),
    QEL_RECORD_FIELD(Rtdw, integratorStateD),
    QEL_RECORD_FIELD(Rtdw, saturatedHighPrev),
    QEL_RECORD_FIELD(Rtdw, saturatedLowPrev),
};

}  // namespace qelcontroller
