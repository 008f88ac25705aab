#include "app/zqtoolsapplication.h"

CZQTOOLSApplication::CZQTOOLSApplication(int& argc, char** argv, bool zephranMode, bool supportedPlatform)
    : QCoreApplication(argc, argv), m_adapter(QCoreApplication::applicationDirPath(), zephranMode, supportedPlatform),
      m_interface(&m_adapter, zephranMode), m_zephranMode(zephranMode), m_supportedPlatform(supportedPlatform),
      m_argc(argc), m_argv(argv)
{}

CZQTOOLSApplication::~CZQTOOLSApplication() = default;

CKOXAdapter* CZQTOOLSApplication::adapter()
{
    return &m_adapter;
}

CKOXInterface* CZQTOOLSApplication::koxInterface()
{
    return &m_interface;
}

bool CZQTOOLSApplication::isZephranMode() const
{
    return m_zephranMode;
}

bool CZQTOOLSApplication::isSupportedPlatform() const
{
    return m_supportedPlatform;
}

void CZQTOOLSApplication::getArguments(QStringList& out) const
{
    out.clear();
    for (int i = 0; i < m_argc; ++i)
        out.append(QString::fromLocal8Bit(m_argv[i]));
}

void CZQTOOLSApplication::deleteVmoSession() {}
int CZQTOOLSApplication::setServiceState(const QString&)
{
    return 1;
}
bool CZQTOOLSApplication::isSelfUpdateInProgress()
{
    return false;
}
bool CZQTOOLSApplication::isProviderVersionLowerThan250(const QString&)
{
    return false;
}
void CZQTOOLSApplication::printOSAndVmoDetails() {}
void sleepWithEvents(int) {}
