// The base of parameters whose value is computed from other parameters. Only its place in the
// class tree is here yet: channels tell calculated parameters from measured ones by it. The
// formula, its variables and evaluation come with the calculation work.
#pragma once

#include "model/ParameterUnit.h"

namespace varno {

class TCalculatedParameter : public TParameter {
public:
    using TParameter::TParameter;
};

}  // namespace varno
