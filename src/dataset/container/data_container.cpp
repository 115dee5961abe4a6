#include "dataset/container/data_container.hpp"
