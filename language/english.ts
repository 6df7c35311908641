<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>Form</name>
    <message>
        <source>Virtual Camera (OBS driver included)</source>
        <translation>Virtual Camera (OBS driver included)</translation>
    </message>
    <message>
        <source>虚拟摄像头</source>
        <translation>Virtual Camera</translation>
    </message>
    <message>
        <source>Chinese(中文简体)</source>
        <translation>Chinese(中文简体)</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>预览</source>
        <translation>Preview</translation>
    </message>
    <message>
        <source>输出</source>
        <translation>Output</translation>
    </message>
    <message>
        <source>计时方式：</source>
        <translation>Timing:</translation>
    </message>
    <message>
        <source>倒计时</source>
        <translation>For</translation>
    </message>
    <message>
        <source>定时</source>
        <translation>Until</translation>
    </message>
    <message>
        <source>小时</source>
        <translation>hr</translation>
    </message>
    <message>
        <source>分</source>
        <translation>min</translation>
    </message>
    <message>
        <source>秒</source>
        <translation>sec</translation>
    </message>
    <message>
        <source>放大</source>
        <translation>+</translation>
    </message>
    <message>
        <source>缩小</source>
        <translation>-</translation>
    </message>
    <message>
        <source>自动缩放倒计时和提醒文字</source>
        <translation>Fit the countdown and the reminder text automatically</translation>
    </message>
    <message>
        <source>自动缩放</source>
        <translation>Auto fit</translation>
    </message>
    <message>
        <source>计时结束显示：</source>
        <translation>When time is up, show:</translation>
    </message>
    <message>
        <source>时钟</source>
        <translation>Clock</translation>
    </message>
    <message>
        <source>文本   ---&gt;</source>
        <translation>Text   ---&gt;</translation>
    </message>
    <message>
        <source>时间到</source>
        <translation>Time&apos;s up</translation>
    </message>
    <message>
        <source>根据流程图将重点环节用文字投到计时器上，提醒演讲者把控流程</source>
        <translation>Put the key points of the agenda on the timer as text, to help the speaker keep to the schedule</translation>
    </message>
    <message>
        <source>提醒文字：</source>
        <translation>Reminder:</translation>
    </message>
    <message>
        <source>立刻在虚拟摄像头中显示文字</source>
        <translation>Show the text in the virtual camera now</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>Go</translation>
    </message>
    <message>
        <source>将视频采集整合到虚拟摄像头</source>
        <translation>Merge the capture device into the virtual camera</translation>
    </message>
    <message>
        <source>选择图片</source>
        <translation>Choose picture</translation>
    </message>
    <message>
        <source>重新开始计时</source>
        <translation>Restart the timer</translation>
    </message>
    <message>
        <source>开始计时</source>
        <translation>Start timer</translation>
    </message>
    <message>
        <source>停止计时</source>
        <translation>Stop timer</translation>
    </message>
    <message>
        <source>关闭虚拟摄像头</source>
        <translation>Close virtual camera</translation>
    </message>
    <message>
        <source>基础</source>
        <translation>Basic</translation>
    </message>
    <message>
        <source>修改分辨率</source>
        <translation>Change resolution</translation>
    </message>
    <message>
        <source>960x540</source>
        <translation>960x540</translation>
    </message>
    <message>
        <source>1280x720</source>
        <translation>1280x720</translation>
    </message>
    <message>
        <source>1920x1080</source>
        <translation>1920x1080</translation>
    </message>
    <message>
        <source>2560x1440</source>
        <translation>2560x1440</translation>
    </message>
    <message>
        <source>540x960</source>
        <translation>540x960</translation>
    </message>
    <message>
        <source>720x1280</source>
        <translation>720x1280</translation>
    </message>
    <message>
        <source>1080x1920</source>
        <translation>1080x1920</translation>
    </message>
    <message>
        <source>1440x2560</source>
        <translation>1440x2560</translation>
    </message>
    <message>
        <source>文字描边</source>
        <translation>Text outline</translation>
    </message>
    <message>
        <source>边宽</source>
        <translation>Width</translation>
    </message>
    <message>
        <source>颜色</source>
        <translation>Color</translation>
    </message>
    <message>
        <source>选择起始色</source>
        <translation>Choose start color</translation>
    </message>
    <message>
        <source>选择终止色</source>
        <translation>Choose end color</translation>
    </message>
    <message>
        <source>选择字体</source>
        <translation>Choose font</translation>
    </message>
    <message>
        <source>高级</source>
        <translation>Advanced</translation>
    </message>
    <message>
        <source>扫描设备</source>
        <translation>Scan devices</translation>
    </message>
    <message>
        <source>分辨率</source>
        <translation>Resolution</translation>
    </message>
    <message>
        <source>去背景</source>
        <translation>Remove background</translation>
    </message>
    <message>
        <source>启动</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>视频采集</source>
        <translation>Video capture</translation>
    </message>
    <message>
        <source>保存配置</source>
        <translation>Save settings</translation>
    </message>
    <message>
        <source>载入配置</source>
        <translation>Load settings</translation>
    </message>
    <message>
        <source>清除配置</source>
        <translation>Clear settings</translation>
    </message>
    <message>
        <source>检查升级</source>
        <translation>Check for updates</translation>
    </message>
    <message>
        <source>安装OBS虚拟摄像头驱动</source>
        <translation>Install OBS virtual camera driver</translation>
    </message>
    <message>
        <source>卸载OBS虚拟摄像头驱动</source>
        <translation>Uninstall OBS virtual camera driver</translation>
    </message>
    <message>
        <source>其他</source>
        <translation>Other</translation>
    </message>
    <message>
        <source>现在时间:</source>
        <translation>Time:</translation>
    </message>
    <message>
        <source>正在扫描当前系统可用视频采集设备，请稍后...</source>
        <translation>Scanning the video capture devices of this system, please wait...</translation>
    </message>
    <message>
        <source>视频采集设备扫描完成。</source>
        <translation>Video capture device scan finished.</translation>
    </message>
    <message>
        <source>正在启动视频采集设备，请稍后...</source>
        <translation>Starting the video capture device, please wait...</translation>
    </message>
    <message>
        <source>没有发现可用的视频采集设备。</source>
        <translation>No usable video capture device was found.</translation>
    </message>
    <message>
        <source>图像路径：{path}</source>
        <translation>Image path: {path}</translation>
    </message>
    <message>
        <source>图像打开失败：{path}</source>
        <translation>Failed to open the image: {path}</translation>
    </message>
    <message>
        <source>配置文件保存成功：{path}</source>
        <translation>Settings saved: {path}</translation>
    </message>
    <message>
        <source>配置加载完成：{path}</source>
        <translation>Settings loaded: {path}</translation>
    </message>
    <message>
        <source>配置文件已经删除：{path}</source>
        <translation>Settings file deleted: {path}</translation>
    </message>
    <message>
        <source>配置加载失败：{path}（{reason}）</source>
        <translation>Failed to load the settings: {path} ({reason})</translation>
    </message>
    <message>
        <source>配置文件保存失败：{path}（{reason}）</source>
        <translation>Failed to save the settings file: {path} ({reason})</translation>
    </message>
    <message>
        <source>文件不存在</source>
        <translation>no such file</translation>
    </message>
    <message>
        <source>不是普通文件</source>
        <translation>not a regular file</translation>
    </message>
    <message>
        <source>文件过大</source>
        <translation>the file is too large</translation>
    </message>
    <message>
        <source>不是 JSON 格式</source>
        <translation>not JSON</translation>
    </message>
    <message>
        <source>不是 JSON 对象</source>
        <translation>not a JSON object</translation>
    </message>
    <message>
        <source>无法使用的成员：{member}</source>
        <translation>unusable member: {member}</translation>
    </message>
    <message>
        <source>无法创建配置文件夹</source>
        <translation>the settings folder cannot be created</translation>
    </message>
    <message>
        <source>请设置倒计时时间。</source>
        <translation>Please set the countdown time.</translation>
    </message>
    <message>
        <source>请选择背景图像。</source>
        <translation>Please choose a background image.</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;body&gt;&lt;p&gt;检查到新版，请下载：&lt;a href=&quot;{url}&quot;&gt;下载链接&lt;/a&gt;。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;body&gt;&lt;p&gt;A new version is available, please download it: &lt;a href=&quot;{url}&quot;&gt;download link&lt;/a&gt;.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;body&gt;&lt;p&gt;您使用的已经是最新版。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;body&gt;&lt;p&gt;You are using the latest version.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>检查更新失败，请稍后重试。</source>
        <translation>The update check failed, please try again later.</translation>
    </message>
    <message>
        <source>视频采集设备扫描失败，请稍后重试。</source>
        <translation>The video capture device scan failed, please try again later.</translation>
    </message>
    <message>
        <source>视频采集设备扫描超时，请稍后重试。</source>
        <translation>The video capture device scan timed out, please try again later.</translation>
    </message>
    <message>
        <source>上一次视频采集设备扫描尚未结束，请稍后重试。</source>
        <translation>The previous video capture device scan has not finished yet, please try again later.</translation>
    </message>
</context>
</TS>
