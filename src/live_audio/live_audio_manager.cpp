#include "live_audio/live_audio_manager.h"
