// Installing and removing the virtual camera driver: the driver's scripts on
// Windows, instructions for the user elsewhere.
#include "mywidget.h"

#include <QStringList>

#include "window/responsivedialog.h"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

void shell_execute(const QString& verb, const QString& file) {
#if defined(_WIN32)
    const std::wstring v = verb.toStdWString();
    const std::wstring f = file.toStdWString();
    ShellExecuteW(nullptr, v.c_str(), f.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
#else
    (void)verb;
    (void)file;
#endif
}

namespace {

// OBS's own download page, where the macOS virtual camera comes from.
constexpr const char* OBS_DOWNLOAD_PAGE = "https://obsproject.com/download";

void show_instructions(const char* title, const QStringList& lines) {
    ResponsiveDialog dialog(QString::fromUtf8(title), QString(), lines.join(QLatin1Char('\n')));
    dialog.exec();
}

}  // namespace

void MyWidget::obs_virtual_camera_install() {
    const std::optional<QString> system = os();
    if (system == QStringLiteral("windows")) {
        // Backslashes throughout, exactly as the installation lays it out.
        seams_.shell_execute(QStringLiteral("runas"),
                             RUN_DIRECTORY + QStringLiteral("\\win-dshow\\virtualcam-install.bat"));
    } else if (system == QStringLiteral("macos")) {
        show_instructions("安装虚拟摄像头",
                          {QStringLiteral("要在 Macos 上安装 虚拟摄像头，请到OBS官方下载安装包："),
                           QString::fromUtf8(OBS_DOWNLOAD_PAGE),
                           QStringLiteral("根据您的硬件，下载不同的Macos版：x86_64/Intel或者arm64/Apple Silicon;"),
                           QStringLiteral("安装 OBS;"), QStringLiteral("启动 OBS;"),
                           QStringLiteral("单击“启动虚拟摄像头”（右下角），然后单击“停止虚拟摄像头”;"),
                           QStringLiteral("关闭 OBS。")});
    } else if (system == QStringLiteral("linux")) {
        show_instructions("安装虚拟摄像头",
                          {QStringLiteral("要在 Ubuntu 上创建 v4l2loopback 虚拟摄像头，请运行以下命令："),
                           QStringLiteral("sudo apt install v4l2loopback-dkms"),
                           // Without exclusive_caps=1 browsers and meeting programs do not
                           // list the device as a camera.
                           QStringLiteral("sudo modprobe v4l2loopback devices=1 exclusive_caps=1 "
                                          "card_label=\"Virtual Camera\"")});
    }
}

void MyWidget::obs_virtual_camera_uninstall() {
    const std::optional<QString> system = os();
    if (system == QStringLiteral("windows")) {
        // The removal script's path keeps its forward slashes.
        seams_.shell_execute(QStringLiteral("runas"),
                             RUN_DIRECTORY + QStringLiteral("/win-dshow/virtualcam-uninstall.bat"));
    } else if (system == QStringLiteral("macos")) {
        show_instructions("卸载虚拟摄像头", {QStringLiteral("请将安装目录拖到废纸篓")});
    } else if (system == QStringLiteral("linux")) {
        show_instructions("卸载虚拟摄像头",
                          {QStringLiteral("要在 Ubuntu 上卸载 v4l2loopback 虚拟摄像头，请运行以下命令："),
                           QStringLiteral("sudo modprobe -r v4l2loopback"),
                           QStringLiteral("sudo apt remove v4l2loopback-dkms")});
    }
}
