#include "desktop/errors/ai_usage_error.hpp"

#include "app/run_service_error.hpp"

namespace brindlecrest::desktop::errors {

std::string AiUsageError::display() const {
  switch (kind) {
    case Kind::Usage: return app::RunServiceError(storage).display();
    case Kind::Setting: break;
  }
  return storage.display();
}

}  // namespace brindlecrest::desktop::errors
