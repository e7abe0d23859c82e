#include "MyLoader.h"

#include <QMovie>

MyLoader::MyLoader() {
  // The movie is the label's child, so it goes with the label.
  auto *movie = new QMovie(QStringLiteral(":/resources/Loader.gif"), QByteArray(), this);
  setMovie(movie);
  movie->start();
}
