#pragma once

// Every failure subtype, for code that tells them apart.
#include "tovra_vpn/core/errors/failure.h"
#include "tovra_vpn/core/errors/server_failure.h"
#include "tovra_vpn/core/errors/network_failure.h"
#include "tovra_vpn/core/errors/unknown_failure.h"
#include "tovra_vpn/core/errors/key_validation_failure.h"
#include "tovra_vpn/core/errors/key_reissued_failure.h"
#include "tovra_vpn/core/errors/duplicate_key_failure.h"
#include "tovra_vpn/core/errors/subscription_expired_failure.h"
#include "tovra_vpn/core/errors/subscription_token_failure.h"
#include "tovra_vpn/core/errors/mask_not_allowed_failure.h"
#include "tovra_vpn/core/errors/auth_failure.h"
#include "tovra_vpn/core/errors/tv_session_invalid_failure.h"
#include "tovra_vpn/core/errors/storage_failure.h"
