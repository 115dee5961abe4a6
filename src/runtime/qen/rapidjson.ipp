// RapidJSON as the engine uses it: .cpp files include RapidJSON only through this file.
#pragma once

#include "runtime/qen/rapidjson_config.hpp"

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
