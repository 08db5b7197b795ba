#include "test_environment.h"

// The only test file that sees the source folder's absolute path: on any other file it
// would make every compile miss the shared compiler cache in a clone in another folder.
namespace velumbra::testing {

QString sourceTreePath(const QString& relative) {
    return QStringLiteral(VELUMBRA_SOURCE_DIR "/") + relative;
}

}  // namespace velumbra::testing
