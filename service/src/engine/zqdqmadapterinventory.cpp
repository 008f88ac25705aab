#include "engine/zqdqmadapter.h"
