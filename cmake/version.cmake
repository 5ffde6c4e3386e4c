# The version is the one the engine announces in "id name".
file(STRINGS src/uci/loop.cpp engine_name REGEX "ENGINE_NAME = \"Orvane [0-9.]+\"")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" ORVANE_VERSION "${engine_name}")
if(NOT ORVANE_VERSION)
  message(FATAL_ERROR "cannot read the engine's version from src/uci/loop.cpp")
endif()
