#pragma once
// Path building now lives with the other system helpers.
#include "core/util/paths.hpp"
