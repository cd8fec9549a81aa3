// One variable sent by the game-variables service.
#pragma once

#include <string>

struct GameVariable {
  std::string key;
  std::string value;
};
