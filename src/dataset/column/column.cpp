#include "dataset/column/column.hpp"
