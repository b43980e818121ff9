#pragma once

// Every failure subtype, for code that tells them apart.
#include "core/errors/failure.h"
#include "core/errors/server_failure.h"
#include "core/errors/network_failure.h"
#include "core/errors/unknown_failure.h"
#include "core/errors/key_validation_failure.h"
#include "core/errors/key_reissued_failure.h"
#include "core/errors/duplicate_key_failure.h"
#include "core/errors/subscription_expired_failure.h"
#include "core/errors/subscription_token_failure.h"
#include "core/errors/mask_not_allowed_failure.h"
#include "core/errors/auth_failure.h"
#include "core/errors/tv_session_invalid_failure.h"
