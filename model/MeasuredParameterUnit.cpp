/*
 * Makes the two plain measured parameter classes known to the parameter class registry under their
 * names.
 */
#include "model/MeasuredParameterUnit.h"

namespace varno {

void RegisterMeasuredParameterClasses() {
    RegisterParameterClass(MakeParameterClass<TMeasuredDoubleParameter>("TMeasuredDoubleParameter"));
    RegisterParameterClass(MakeParameterClass<TMeasuredIntegerParameter>("TMeasuredIntegerParameter"));
}

}  // namespace varno
