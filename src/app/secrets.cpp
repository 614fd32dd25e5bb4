/*
 * Masks the bot token in a copied tree, so the caller's configuration keeps the real value.
 */
#include "app/secrets.h"

#include "app/value.h"

namespace sarvik {

std::string mask_secret(const std::string& secret) { return secret.empty() ? std::string() : "********"; }

Value masked_config(const Value& config) {
  Value out = config;
  if (Value* telegram = out.find("telegram"); telegram && telegram->is_map()) {
    if (Value* token = telegram->find("bot_token"); token && !token->is_null()) {
      // A token that isn't text, such as the int 123, is masked too.
      std::string text = token->is_string() ? token->as_string() : token->to_display();
      *token = Value(mask_secret(text));
    }
  }
  return out;
}

}  // namespace sarvik
