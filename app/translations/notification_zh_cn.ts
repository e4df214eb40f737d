<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>Notification</name>
    <message>
        <source>unknown message</source>
        <translation>未知消息</translation>
    </message>
    <message>
        <source>HTTP repsonse get error code %1</source>
        <translation>HTTP 响应错误码 %1</translation>
    </message>
    <message>
        <source>Network error: %1</source>
        <translation>网络错误：%1</translation>
    </message>
    <message>
        <source>Network error: server URL is empty.</source>
        <translation>网络错误：服务器地址为空。</translation>
    </message>
    <message>
        <source>Network error: invalid server URL.</source>
        <translation>网络错误：无效的服务器地址。</translation>
    </message>
    <message>
        <source>Network error: invalid server URL: %1.</source>
        <translation>网络错误：无效的服务器地址：%1。</translation>
    </message>
    <message>
        <source>Network error: invalid server URL: missing scheme.</source>
        <translation>网络错误：无效的服务器地址：缺少协议。</translation>
    </message>
    <message>
        <source>Network error: invalid server URL: unsupported scheme %1.</source>
        <translation>网络错误：无效的服务器地址：不支持的协议 %1。</translation>
    </message>
    <message>
        <source>Network error: invalid server URL: missing host.</source>
        <translation>网络错误：无效的服务器地址：缺少主机。</translation>
    </message>
    <message>
        <source>Network error: response is too large.</source>
        <translation>网络错误：响应内容过大。</translation>
    </message>
    <message>
        <source>Parse JSON got error: %1, offset is %2.</source>
        <translation>JSON 解析错误：%1，位置为 %2。</translation>
    </message>
    <message>
        <source>API %1 return should contains resultCode</source>
        <translation>API %1 的返回中应包含 resultCode</translation>
    </message>
    <message>
        <source>API %1 resultCode is %2, due to %3.</source>
        <translation>API %1 返回错误码 %2，原因：%3。</translation>
    </message>
    <message>
        <source>API %1 resultCode is %2, due to unknown reason.</source>
        <translation>API %1 返回错误码 %2，原因未知。</translation>
    </message>
    <message>
        <source>API %1 return has no serverTime</source>
        <translation>API %1 的返回中缺少 serverTime</translation>
    </message>
    <message>
        <source>Soketi error: %1</source>
        <translation>Soketi 错误：%1</translation>
    </message>
    <message>
        <source>Soketi error: invalid configuration.</source>
        <translation>Soketi 错误：配置无效。</translation>
    </message>
    <message>
        <source>Soketi error: unsupported URL scheme.</source>
        <translation>Soketi 错误：不支持的 URL 协议。</translation>
    </message>
    <message>
        <source>Soketi warning: insecure WebSocket connection.</source>
        <translation>Soketi 警告：WebSocket 连接不安全。</translation>
    </message>
    <message>
        <source>Soketi error: failed to send WebSocket handshake.</source>
        <translation>Soketi 错误：发送 WebSocket 握手失败。</translation>
    </message>
    <message>
        <source>Soketi socket error.</source>
        <translation>Soketi 套接字错误。</translation>
    </message>
    <message>
        <source>Soketi error: invalid WebSocket handshake.</source>
        <translation>Soketi 错误：WebSocket 握手无效。</translation>
    </message>
    <message>
        <source>Soketi error: WebSocket handshake status error.</source>
        <translation>Soketi 错误：WebSocket 握手状态错误。</translation>
    </message>
    <message>
        <source>Soketi error: unsupported WebSocket frame.</source>
        <translation>Soketi 错误：不支持的 WebSocket 帧。</translation>
    </message>
    <message>
        <source>Soketi error: WebSocket frame is too large.</source>
        <translation>Soketi 错误：WebSocket 帧过大。</translation>
    </message>
    <message>
        <source>Soketi error: unsupported WebSocket opcode.</source>
        <translation>Soketi 错误：不支持的 WebSocket 操作码。</translation>
    </message>
    <message>
        <source>Soketi error: socket write failed.</source>
        <translation>Soketi 错误：套接字写入失败。</translation>
    </message>
    <message>
        <source>Soketi error: missing subscription auth.</source>
        <translation>Soketi 错误：缺少订阅认证。</translation>
    </message>
    <message>
        <source>Soketi error: missing event.</source>
        <translation>Soketi 错误：缺少事件。</translation>
    </message>
    <message>
        <source>Soketi error: invalid connection established data.</source>
        <translation>Soketi 错误：连接建立数据无效。</translation>
    </message>
    <message>
        <source>Soketi error: missing socket id.</source>
        <translation>Soketi 错误：缺少套接字 ID。</translation>
    </message>
    <message>
        <source>Soketi error: pusher error.</source>
        <translation>Soketi 错误：Pusher 错误。</translation>
    </message>
    <message>
        <source>OpenBao service URL is empty.</source>
        <translation>OpenBao 服务地址为空。</translation>
    </message>
    <message>
        <source>OpenBao JWT is required.</source>
        <translation>缺少 OpenBao JWT。</translation>
    </message>
    <message>
        <source>OpenBao JWT is missing or invalid. Expected Casdoor id_token JWT. Set env QX_OPENBAO_JWT or CASDOOR_ID_TOKEN.</source>
        <translation>OpenBao JWT 缺失或无效。应为 Casdoor id_token JWT。请设置环境变量 QX_OPENBAO_JWT 或 CASDOOR_ID_TOKEN。</translation>
    </message>
    <message>
        <source>OpenBao plaintext is empty.</source>
        <translation>OpenBao 明文为空。</translation>
    </message>
    <message>
        <source>OpenBao ciphertext is empty.</source>
        <translation>OpenBao 密文为空。</translation>
    </message>
    <message>
        <source>OpenBao response is too large.</source>
        <translation>OpenBao 响应内容过大。</translation>
    </message>
    <message>
        <source>OpenBao request failed with HTTP status %1.</source>
        <translation>OpenBao 请求失败，HTTP 状态码 %1。</translation>
    </message>
    <message>
        <source>OpenBao request failed with HTTP status %1: %2.</source>
        <translation>OpenBao 请求失败，HTTP 状态码 %1：%2。</translation>
    </message>
    <message>
        <source>OpenBao network error: %1.</source>
        <translation>OpenBao 网络错误：%1。</translation>
    </message>
    <message>
        <source>OpenBao response JSON is invalid.</source>
        <translation>OpenBao 响应 JSON 无效。</translation>
    </message>
    <message>
        <source>OpenBao JWT login response is missing client_token.</source>
        <translation>OpenBao JWT 登录响应缺少 client_token。</translation>
    </message>
    <message>
        <source>OpenBao JWT login response is missing entity_id.</source>
        <translation>OpenBao JWT 登录响应缺少 entity_id。</translation>
    </message>
    <message>
        <source>OpenBao transit encrypt response is missing ciphertext.</source>
        <translation>OpenBao transit 加密响应缺少密文。</translation>
    </message>
    <message>
        <source>OpenBao transit decrypt response is missing plaintext.</source>
        <translation>OpenBao transit 解密响应缺少明文。</translation>
    </message>
    <message>
        <source>OpenBao transit datakey response is missing plaintext.</source>
        <translation>OpenBao transit 数据密钥响应缺少明文。</translation>
    </message>
    <message>
        <source>OpenBao transit datakey response is missing ciphertext.</source>
        <translation>OpenBao transit 数据密钥响应缺少密文。</translation>
    </message>
    <message>
        <source>Crypto encrypt failed: source file is empty.</source>
        <translation>加密失败：源文件为空。</translation>
    </message>
    <message>
        <source>Crypto decrypt failed: source file is empty.</source>
        <translation>解密失败：源文件为空。</translation>
    </message>
    <message>
        <source>Crypto encrypt failed: destination file is empty.</source>
        <translation>加密失败：目标文件为空。</translation>
    </message>
    <message>
        <source>Crypto decrypt failed: destination file is empty.</source>
        <translation>解密失败：目标文件为空。</translation>
    </message>
    <message>
        <source>Crypto encrypt failed: public key is empty.</source>
        <translation>加密失败：公钥为空。</translation>
    </message>
    <message>
        <source>Crypto decrypt failed: private key is empty.</source>
        <translation>解密失败：私钥为空。</translation>
    </message>
    <message>
        <source>Crypto encrypt failed: source file does not exist: %1.</source>
        <translation>加密失败：源文件不存在：%1。</translation>
    </message>
    <message>
        <source>Crypto decrypt failed: source file does not exist: %1.</source>
        <translation>解密失败：源文件不存在：%1。</translation>
    </message>
    <message>
        <source>Crypto encrypt failed for %1: tessel returned %2.</source>
        <translation>加密 %1 失败：tessel 返回 %2。</translation>
    </message>
    <message>
        <source>Crypto decrypt failed for %1: tessel returned %2.</source>
        <translation>解密 %1 失败：tessel 返回 %2。</translation>
    </message>
    <message>
        <source>Crypto encrypt failed for %1: %2.</source>
        <translation>加密 %1 失败：%2。</translation>
    </message>
    <message>
        <source>Crypto decrypt failed for %1: %2.</source>
        <translation>解密 %1 失败：%2。</translation>
    </message>
    <message>
        <source>File copy failed: source file is empty.</source>
        <translation>文件复制失败：源文件为空。</translation>
    </message>
    <message>
        <source>File copy failed: source file does not exist: %1.</source>
        <translation>文件复制失败：源文件不存在：%1。</translation>
    </message>
    <message>
        <source>File copy failed: cannot open source file: %1.</source>
        <translation>文件复制失败：无法打开源文件：%1。</translation>
    </message>
    <message>
        <source>File copy failed: destination file is empty.</source>
        <translation>文件复制失败：目标文件为空。</translation>
    </message>
    <message>
        <source>File copy failed: cannot open destination file: %1.</source>
        <translation>文件复制失败：无法打开目标文件：%1。</translation>
    </message>
    <message>
        <source>File copy failed: read error: %1.</source>
        <translation>文件复制失败：读取错误：%1。</translation>
    </message>
    <message>
        <source>File copy failed: write error: %1.</source>
        <translation>文件复制失败：写入错误：%1。</translation>
    </message>
    <message>
        <source>File copy failed for %1: %2.</source>
        <translation>复制文件 %1 失败：%2。</translation>
    </message>
    <message>
        <source>Create directory %1 for database %2 failed due to %3.</source>
        <translation>为数据库 %2 创建目录 %1 失败，原因：%3。</translation>
    </message>
    <message>
        <source>Create schema for database %1 failed due to %2.</source>
        <translation>创建数据库 %1 的表结构失败，原因：%2。</translation>
    </message>
    <message>
        <source>Open database %1 failed due to %2</source>
        <translation>打开数据库 %1 失败，原因：%2</translation>
    </message>
    <message>
        <source>Database not initialized.</source>
        <translation>数据库未初始化。</translation>
    </message>
    <message>
        <source>Load domain record failed.</source>
        <translation>加载安全域记录失败。</translation>
    </message>
    <message>
        <source>Domain record not found.</source>
        <translation>未找到安全域记录。</translation>
    </message>
    <message>
        <source>Save domain record failed.</source>
        <translation>保存安全域记录失败。</translation>
    </message>
    <message>
        <source>Replace domain code failed.</source>
        <translation>替换安全域编号失败。</translation>
    </message>
    <message>
        <source>Load visible users failed.</source>
        <translation>加载可见用户失败。</translation>
    </message>
    <message>
        <source>Save visible users failed.</source>
        <translation>保存可见用户失败。</translation>
    </message>
    <message>
        <source>Update visible users domain code failed.</source>
        <translation>更新可见用户的安全域编号失败。</translation>
    </message>
    <message>
        <source>Delete visible user failed.</source>
        <translation>删除可见用户失败。</translation>
    </message>
    <message>
        <source>Load instance record failed.</source>
        <translation>加载实例记录失败。</translation>
    </message>
    <message>
        <source>Instance record not found.</source>
        <translation>未找到实例记录。</translation>
    </message>
    <message>
        <source>Save instance record failed.</source>
        <translation>保存实例记录失败。</translation>
    </message>
    <message>
        <source>Delete instance record failed.</source>
        <translation>删除实例记录失败。</translation>
    </message>
    <message>
        <source>Save audit record failed.</source>
        <translation>保存审核记录失败。</translation>
    </message>
    <message>
        <source>Load audit record failed.</source>
        <translation>加载审核记录失败。</translation>
    </message>
    <message>
        <source>Audit record not found.</source>
        <translation>未找到审核记录。</translation>
    </message>
    <message>
        <source>Invalid audit file paths.</source>
        <translation>审核文件路径无效。</translation>
    </message>
    <message>
        <source>Audit file not found in record.</source>
        <translation>记录中未找到审核文件。</translation>
    </message>
    <message>
        <source>Load audit records failed.</source>
        <translation>加载审核记录列表失败。</translation>
    </message>
    <message>
        <source>Delete audit record failed.</source>
        <translation>删除审核记录失败。</translation>
    </message>
    <message>
        <source>Create domain failed: domain name is empty.</source>
        <translation>创建安全域失败：安全域名称为空。</translation>
    </message>
    <message>
        <source>Create domain failed: domain public key is empty.</source>
        <translation>创建安全域失败：安全域公钥为空。</translation>
    </message>
    <message>
        <source>Create domain failed: domain private key is empty.</source>
        <translation>创建安全域失败：安全域私钥为空。</translation>
    </message>
    <message>
        <source>Create domain failed: remark is empty.</source>
        <translation>创建安全域失败：描述为空。</translation>
    </message>
    <message>
        <source>Create domain failed: invalid pay type.</source>
        <translation>创建安全域失败：付费方式无效。</translation>
    </message>
    <message>
        <source>Create domain failed: invalid visible user.</source>
        <translation>创建安全域失败：可见用户无效。</translation>
    </message>
    <message>
        <source>Create domain failed: duplicate local domain %1.</source>
        <translation>创建安全域失败：本地已存在安全域 %1。</translation>
    </message>
    <message>
        <source>Create domain failed: database not initialized for duplicate check.</source>
        <translation>创建安全域失败：查重时数据库未初始化。</translation>
    </message>
    <message>
        <source>Create domain failed: load domains for duplicate check failed.</source>
        <translation>创建安全域失败：查重时加载安全域失败。</translation>
    </message>
    <message>
        <source>Create domain failed: temporary domain code is empty.</source>
        <translation>创建安全域失败：临时安全域编号为空。</translation>
    </message>
    <message>
        <source>Create domain failed: generate domain key pair failed.</source>
        <translation>创建安全域失败：生成安全域密钥对失败。</translation>
    </message>
    <message>
        <source>Close domain failed: domain code is empty.</source>
        <translation>关闭安全域失败：安全域编号为空。</translation>
    </message>
    <message>
        <source>Archive domain failed: domain code is empty.</source>
        <translation>归档安全域失败：安全域编号为空。</translation>
    </message>
    <message>
        <source>Unarchive domain failed: domain code is empty.</source>
        <translation>取消归档安全域失败：安全域编号为空。</translation>
    </message>
    <message>
        <source>Delete domain failed: domain code is empty.</source>
        <translation>删除安全域失败：安全域编号为空。</translation>
    </message>
    <message>
        <source>Delete domain failed: domain status is not closed or create failed.</source>
        <translation>删除安全域失败：安全域状态不是已关闭或创建失败。</translation>
    </message>
    <message>
        <source>Delete domain record failed.</source>
        <translation>删除安全域记录失败。</translation>
    </message>
    <message>
        <source>Update domain description failed: domain code is empty.</source>
        <translation>更新安全域描述失败：安全域编号为空。</translation>
    </message>
    <message>
        <source>Add user to domain failed: domain code is empty.</source>
        <translation>添加可见用户失败：安全域编号为空。</translation>
    </message>
    <message>
        <source>Add user to domain failed: user id is empty.</source>
        <translation>添加可见用户失败：用户 ID 为空。</translation>
    </message>
    <message>
        <source>Add user to domain failed: invalid user info.</source>
        <translation>添加可见用户失败：用户信息无效。</translation>
    </message>
    <message>
        <source>Remove user from domain failed: domain code is empty.</source>
        <translation>移除可见用户失败：安全域编号为空。</translation>
    </message>
    <message>
        <source>Remove user from domain failed: user id is empty.</source>
        <translation>移除可见用户失败：用户 ID 为空。</translation>
    </message>
    <message>
        <source>Read message failed: message code is empty.</source>
        <translation>读取消息失败：消息编号为空。</translation>
    </message>
    <message>
        <source>Delete message failed: message code is empty.</source>
        <translation>删除消息失败：消息编号为空。</translation>
    </message>
    <message>
        <source>Read message failed: update local message failed.</source>
        <translation>读取消息失败：更新本地消息失败。</translation>
    </message>
    <message>
        <source>Read all messages failed: update local messages failed.</source>
        <translation>全部标为已读失败：更新本地消息失败。</translation>
    </message>
    <message>
        <source>Delete message failed: delete local message failed.</source>
        <translation>删除消息失败：删除本地消息失败。</translation>
    </message>
    <message>
        <source>Expect domainCode for /api/domain/create return value</source>
        <translation>/api/domain/create 的返回中应包含 domainCode</translation>
    </message>
    <message>
        <source>Create instance failed: domain code is empty.</source>
        <translation>创建实例失败：安全域编号为空。</translation>
    </message>
    <message>
        <source>Create instance failed: instance name is empty.</source>
        <translation>创建实例失败：实例名称为空。</translation>
    </message>
    <message>
        <source>Create instance failed: volumn id is empty.</source>
        <translation>创建实例失败：卷 ID 为空。</translation>
    </message>
    <message>
        <source>Create instance failed: invalid volumn size.</source>
        <translation>创建实例失败：卷大小无效。</translation>
    </message>
    <message>
        <source>Create instance failed: invalid total run time.</source>
        <translation>创建实例失败：总运行时长无效。</translation>
    </message>
    <message>
        <source>Create instance failed: invalid apply file.</source>
        <translation>创建实例失败：申请文件无效。</translation>
    </message>
    <message>
        <source>Create instance failed: temporary instance code is empty.</source>
        <translation>创建实例失败：临时实例编号为空。</translation>
    </message>
    <message>
        <source>Start instance failed: instance code is empty.</source>
        <translation>启动实例失败：实例编号为空。</translation>
    </message>
    <message>
        <source>Delete instance failed: instance code is empty.</source>
        <translation>删除实例失败：实例编号为空。</translation>
    </message>
    <message>
        <source>Create instance apply failed: instance code is empty.</source>
        <translation>创建实例申请失败：实例编号为空。</translation>
    </message>
    <message>
        <source>Create instance apply failed: file path is empty.</source>
        <translation>创建实例申请失败：文件路径为空。</translation>
    </message>
    <message>
        <source>Create instance apply failed: invalid file: %1.</source>
        <translation>创建实例申请失败：文件无效：%1。</translation>
    </message>
    <message>
        <source>Create instance apply failed: hash file failed: %1.</source>
        <translation>创建实例申请失败：计算文件哈希失败：%1。</translation>
    </message>
    <message>
        <source>Expect instanceCode for /api/instance/create return value</source>
        <translation>/api/instance/create 的返回中应包含 instanceCode</translation>
    </message>
    <message>
        <source>Expect applyCode for /api/instanceApply/create return value</source>
        <translation>/api/instanceApply/create 的返回中应包含 applyCode</translation>
    </message>
    <message>
        <source>Audit request failed: audit code is empty.</source>
        <translation>审核申请失败：审核编号为空。</translation>
    </message>
    <message>
        <source>Audit request failed: file code is empty.</source>
        <translation>审核申请失败：文件编号为空。</translation>
    </message>
    <message>
        <source>Audit request failed: approval credential is empty.</source>
        <translation>审核申请失败：审批凭证为空。</translation>
    </message>
    <message>
        <source>Audit request failed: file hash is empty.</source>
        <translation>审核申请失败：文件哈希为空。</translation>
    </message>
    <message>
        <source>Audit request failed: domain private key is empty.</source>
        <translation>审核申请失败：安全域私钥为空。</translation>
    </message>
    <message>
        <source>Audit request failed: domain private key is not an OpenBao ciphertext.</source>
        <translation>审核申请失败：安全域私钥不是 OpenBao 密文。</translation>
    </message>
    <message>
        <source>Audit request failed: generate approveSign failed: %1.</source>
        <translation>审核申请失败：生成 approveSign 失败：%1。</translation>
    </message>
    <message>
        <source>Audit instance request failed: instance code is empty.</source>
        <translation>审核实例申请失败：实例编号为空。</translation>
    </message>
    <message>
        <source>Audit instance request failed: domain private key is empty.</source>
        <translation>审核实例申请失败：安全域私钥为空。</translation>
    </message>
    <message>
        <source>Audit instance request failed: domain private key is not an OpenBao ciphertext.</source>
        <translation>审核实例申请失败：安全域私钥不是 OpenBao 密文。</translation>
    </message>
    <message>
        <source>Audit instance request failed: domain creator is empty.</source>
        <translation>审核实例申请失败：安全域创建者为空。</translation>
    </message>
    <message>
        <source>Audit instance request failed: encrypt domain private key failed: %1.</source>
        <translation>审核实例申请失败：加密安全域私钥失败：%1。</translation>
    </message>
    <message>
        <source>Remove whitelist failed: instance code is empty.</source>
        <translation>移除白名单失败：实例编号为空。</translation>
    </message>
    <message>
        <source>Remove whitelist failed: file code is empty.</source>
        <translation>移除白名单失败：文件编号为空。</translation>
    </message>
    <message>
        <source>Import file failed: instance code is empty.</source>
        <translation>导入文件失败：实例编号为空。</translation>
    </message>
    <message>
        <source>Import file failed: file path is empty.</source>
        <translation>导入文件失败：文件路径为空。</translation>
    </message>
    <message>
        <source>Import file failed: invalid file: %1.</source>
        <translation>导入文件失败：文件无效：%1。</translation>
    </message>
    <message>
        <source>Import file failed: disk partition is empty.</source>
        <translation>导入文件失败：磁盘分区为空。</translation>
    </message>
    <message>
        <source>Import file failed: private key is empty.</source>
        <translation>导入文件失败：私钥为空。</translation>
    </message>
    <message>
        <source>Create instance failed: disk path is empty.</source>
        <translation>创建实例失败：磁盘路径为空。</translation>
    </message>
    <message>
        <source>Create instance failed: the disk is already used by instance %1.</source>
        <translation>创建实例失败：该磁盘已被实例 %1 使用。</translation>
    </message>
    <message>
        <source>Start instance failed: get instance detail failed: %1.</source>
        <translation>启动实例失败：获取实例详情失败：%1。</translation>
    </message>
    <message>
        <source>Start instance failed: missing forwarded domain key.</source>
        <translation>启动实例失败：缺少转发的安全域密钥。</translation>
    </message>
    <message>
        <source>Start instance failed: domain not found or missing creator.</source>
        <translation>启动实例失败：未找到安全域或缺少创建者。</translation>
    </message>
    <message>
        <source>Start instance failed: decrypt domain key failed: %1.</source>
        <translation>启动实例失败：解密安全域密钥失败：%1。</translation>
    </message>
    <message>
        <source>Import file failed: domain not found.</source>
        <translation>导入文件失败：未找到安全域。</translation>
    </message>
    <message>
        <source>Import file failed: resolve domain private key failed: %1.</source>
        <translation>导入文件失败：解析安全域私钥失败：%1。</translation>
    </message>
    <message>
        <source>Remove whitelist failed: missing kernel keelson domain id.</source>
        <translation>移除白名单失败：缺少内核 keelson 域 ID。</translation>
    </message>
    <message>
        <source>Remove whitelist failed: missing file hash.</source>
        <translation>移除白名单失败：缺少文件哈希。</translation>
    </message>
    <message>
        <source>Remove whitelist failed: whitelist entry not found.</source>
        <translation>移除白名单失败：未找到白名单条目。</translation>
    </message>
    <message>
        <source>Add whitelist failed: application already in whitelist.</source>
        <translation>添加白名单失败：应用已在白名单中。</translation>
    </message>
    <message>
        <source>Export failed: path not within instance root: %1.</source>
        <translation>导出失败：路径不在实例根目录内：%1。</translation>
    </message>
    <message>
        <source>Add whitelist failed: command line is empty.</source>
        <translation>添加白名单失败：命令行为空。</translation>
    </message>
    <message>
        <source>Add whitelist failed: too many command-line arguments (%1, limit %2).</source>
        <translation>添加白名单失败：命令行参数过多（%1 个，上限 %2 个）。</translation>
    </message>
    <message>
        <source>Add whitelist failed: command line is too long (%1 bytes, limit %2).</source>
        <translation>添加白名单失败：命令行过长（%1 字节，上限 %2 字节）。</translation>
    </message>
    <message>
        <source>Add whitelist failed: argv index %1 declared as a file does not exist in the command line.</source>
        <translation>添加白名单失败：声明为文件的 argv 下标 %1 在命令行中不存在。</translation>
    </message>
    <message>
        <source>Add whitelist failed: argv[%1] is declared as a file but is not an absolute path: %2.</source>
        <translation>添加白名单失败：argv[%1] 声明为文件，但不是绝对路径：%2。</translation>
    </message>
    <message>
        <source>Add whitelist failed: too many file arguments (%1, limit %2).</source>
        <translation>添加白名单失败：文件参数过多（%1 个，上限 %2 个）。</translation>
    </message>
    <message>
        <source>Add whitelist failed: the command line is %1 bytes once rendered for the approver, over the %2-byte limit the backend can store.</source>
        <translation>添加白名单失败：命令行展示给审批人时为 %1 字节，超过后端可存储的 %2 字节上限。</translation>
    </message>
    <message>
        <source>Keelson error: invalid file hash length.</source>
        <translation>Keelson 错误：文件哈希长度无效。</translation>
    </message>
    <message>
        <source>Keelson error: file hash is not valid hex.</source>
        <translation>Keelson 错误：文件哈希不是有效的十六进制。</translation>
    </message>
    <message>
        <source>Keelson error: path is empty.</source>
        <translation>Keelson 错误：路径为空。</translation>
    </message>
    <message>
        <source>Keelson error: path is too long.</source>
        <translation>Keelson 错误：路径过长。</translation>
    </message>
    <message>
        <source>Keelson error: invalid kernel domain id.</source>
        <translation>Keelson 错误：内核域 ID 无效。</translation>
    </message>
    <message>
        <source>Keelson error: open /dev/keelson failed: %1.</source>
        <translation>Keelson 错误：打开 /dev/keelson 失败：%1。</translation>
    </message>
    <message>
        <source>Keelson error: ioctl %1 failed: %2.</source>
        <translation>Keelson 错误：ioctl %1 失败：%2。</translation>
    </message>
    <message>
        <source>Keelson error: kernel integration is not available on this system.</source>
        <translation>Keelson 错误：本系统不支持内核集成。</translation>
    </message>
    <message>
        <source>Keelson error: argv is empty.</source>
        <translation>Keelson 错误：argv 为空。</translation>
    </message>
    <message>
        <source>Keelson error: argv has too many entries.</source>
        <translation>Keelson 错误：argv 条目过多。</translation>
    </message>
    <message>
        <source>Keelson error: argv does not fit in the kernel buffer.</source>
        <translation>Keelson 错误：argv 超出内核缓冲区大小。</translation>
    </message>
    <message>
        <source>Keelson error: too many argv file references.</source>
        <translation>Keelson 错误：argv 文件引用过多。</translation>
    </message>
    <message>
        <source>Keelson error: argv file reference index is out of range.</source>
        <translation>Keelson 错误：argv 文件引用下标超出范围。</translation>
    </message>
    <message>
        <source>Keelson error: invalid argv match mode.</source>
        <translation>Keelson 错误：argv 匹配模式无效。</translation>
    </message>
    <message>
        <source>Storage error: device path is empty.</source>
        <translation>存储错误：设备路径为空。</translation>
    </message>
    <message>
        <source>Storage error: access device path %1 failed: %2.</source>
        <translation>存储错误：访问设备路径 %1 失败：%2。</translation>
    </message>
    <message>
        <source>Storage error: path is not a block device: %1.</source>
        <translation>存储错误：路径不是块设备：%1。</translation>
    </message>
    <message>
        <source>Storage error: command path is empty.</source>
        <translation>存储错误：命令路径为空。</translation>
    </message>
    <message>
        <source>Storage error: command not found: %1.</source>
        <translation>存储错误：未找到命令：%1。</translation>
    </message>
    <message>
        <source>Storage error: create pipe failed: %1.</source>
        <translation>存储错误：创建管道失败：%1。</translation>
    </message>
    <message>
        <source>Storage error: fork child process failed: %1.</source>
        <translation>存储错误：创建子进程失败：%1。</translation>
    </message>
    <message>
        <source>Storage error: read command output failed: %1.</source>
        <translation>存储错误：读取命令输出失败：%1。</translation>
    </message>
    <message>
        <source>Storage error: wait for command failed: %1.</source>
        <translation>存储错误：等待命令结束失败：%1。</translation>
    </message>
    <message>
        <source>Storage error: command exited abnormally.</source>
        <translation>存储错误：命令异常退出。</translation>
    </message>
    <message>
        <source>Storage error: mkfs.ext4 failed (exitCode %1): %2.</source>
        <translation>存储错误：mkfs.ext4 失败（退出码 %1）：%2。</translation>
    </message>
    <message>
        <source>Storage error: cannot resolve device path: %1.</source>
        <translation>存储错误：无法解析设备路径：%1。</translation>
    </message>
    <message>
        <source>Storage error: device %1 is already mounted at %2; unmount it first.</source>
        <translation>存储错误：设备 %1 已挂载于 %2，请先卸载。</translation>
    </message>
    <message>
        <source>Storage error: device %1 is held by another mapping (possibly opened by LUKS); close it first.</source>
        <translation>存储错误：设备 %1 被其他映射占用（可能已由 LUKS 打开），请先关闭。</translation>
    </message>
    <message>
        <source>Storage error: cannot read device volume info: %1.</source>
        <translation>存储错误：无法读取设备卷信息：%1。</translation>
    </message>
    <message>
        <source>Storage error: instance disk path is empty.</source>
        <translation>存储错误：实例磁盘路径为空。</translation>
    </message>
    <message>
        <source>Storage error: instance disk partition is not mounted: %1.</source>
        <translation>存储错误：实例磁盘分区未挂载：%1。</translation>
    </message>
    <message>
        <source>Storage error: resolve mount info for instance disk path failed: %1.</source>
        <translation>存储错误：解析实例磁盘路径的挂载信息失败：%1。</translation>
    </message>
    <message>
        <source>Storage error: instance path %1 is not a standalone partition mount point; actual mount point: %2.</source>
        <translation>存储错误：实例路径 %1 不是独立分区的挂载点；实际挂载点：%2。</translation>
    </message>
    <message>
        <source>Storage error: mount source is not a block device: %1.</source>
        <translation>存储错误：挂载源不是块设备：%1。</translation>
    </message>
    <message>
        <source>Storage error: instance disk path is not a block device: %1. Instance data must reside on a LUKS-encrypted volume; plain filesystem paths are not allowed.</source>
        <translation>存储错误：实例磁盘路径不是块设备：%1。实例数据必须位于 LUKS 加密卷上，不允许使用普通文件系统路径。</translation>
    </message>
    <message>
        <source>Storage error: the volume recorded for this instance (%1) is not attached to this machine. Device paths change between reboots, so the recorded path %2 was not trusted; plug the original disk back in and retry.</source>
        <translation>存储错误：此实例记录的卷（%1）未连接到本机。设备路径在重启后会变化，因此未信任记录的路径 %2；请重新插入原磁盘后重试。</translation>
    </message>
    <message>
        <source>Storage error: the recorded path %1 now carries a different volume: expected %2, found %3. Refusing to touch it; the instance stays bound to %4.</source>
        <translation>存储错误：记录的路径 %1 现在对应另一个卷：应为 %2，实际为 %3。已拒绝操作；实例仍绑定到 %4。</translation>
    </message>
    <message>
        <source>Storage error: instance code is empty; cannot determine mount point.</source>
        <translation>存储错误：实例编号为空，无法确定挂载点。</translation>
    </message>
    <message>
        <source>Storage error: missing domain private key; cannot unlock encrypted volume.</source>
        <translation>存储错误：缺少安全域私钥，无法解锁加密卷。</translation>
    </message>
    <message>
        <source>Storage error: encrypted volume already mounted elsewhere; mapper %1 mounted at %2.</source>
        <translation>存储错误：加密卷已在别处挂载；映射 %1 挂载于 %2。</translation>
    </message>
    <message>
        <source>Storage error: create mount point directory %1 failed: %2.</source>
        <translation>存储错误：创建挂载点目录 %1 失败：%2。</translation>
    </message>
    <message>
        <source>Storage error: mount encrypted volume %1 -&gt; %2 failed: %3.</source>
        <translation>存储错误：挂载加密卷 %1 -&gt; %2 失败：%3。</translation>
    </message>
    <message>
        <source>Storage error: mount point is empty.</source>
        <translation>存储错误：挂载点为空。</translation>
    </message>
    <message>
        <source>Storage error: unmount %1 failed: %2.</source>
        <translation>存储错误：卸载 %1 失败：%2。</translation>
    </message>
    <message>
        <source>Storage error: open LUKS device %1 failed (code %2): %3.</source>
        <translation>存储错误：打开 LUKS 设备 %1 失败（错误码 %2）：%3。</translation>
    </message>
    <message>
        <source>Storage error: LUKS format failed (code %1): %2.</source>
        <translation>存储错误：LUKS 格式化失败（错误码 %1）：%2。</translation>
    </message>
    <message>
        <source>Storage error: add LUKS key slot failed (code %1): %2.</source>
        <translation>存储错误：添加 LUKS 密钥槽失败（错误码 %1）：%2。</translation>
    </message>
    <message>
        <source>Storage error: read LUKS header failed (code %1): %2.</source>
        <translation>存储错误：读取 LUKS 头失败（错误码 %1）：%2。</translation>
    </message>
    <message>
        <source>Storage error: unlock LUKS device failed (code %1): %2.</source>
        <translation>存储错误：解锁 LUKS 设备失败（错误码 %1）：%2。</translation>
    </message>
    <message>
        <source>Storage error: look up LUKS mapping %1 failed (code %2): %3.</source>
        <translation>存储错误：查找 LUKS 映射 %1 失败（错误码 %2）：%3。</translation>
    </message>
    <message>
        <source>Storage error: close LUKS mapping failed (code %1): %2.</source>
        <translation>存储错误：关闭 LUKS 映射失败（错误码 %1）：%2。</translation>
    </message>
    <message>
        <source>Storage error: instance disk operations are not available on this system.</source>
        <translation>存储错误：本系统不支持实例磁盘操作。</translation>
    </message>
    <message>
        <source>Instance apply error: file path is empty.</source>
        <translation>实例申请错误：文件路径为空。</translation>
    </message>
    <message>
        <source>Instance apply error: output parameter is null.</source>
        <translation>实例申请错误：输出参数为空。</translation>
    </message>
    <message>
        <source>Instance apply error: resolve real path failed: %1: %2.</source>
        <translation>实例申请错误：解析真实路径失败：%1：%2。</translation>
    </message>
    <message>
        <source>Instance apply error: /usr/bin/ldd not found.</source>
        <translation>实例申请错误：未找到 /usr/bin/ldd。</translation>
    </message>
    <message>
        <source>Instance apply error: create pipe failed: %1.</source>
        <translation>实例申请错误：创建管道失败：%1。</translation>
    </message>
    <message>
        <source>Instance apply error: fork child process failed: %1.</source>
        <translation>实例申请错误：创建子进程失败：%1。</translation>
    </message>
    <message>
        <source>Instance apply error: read /usr/bin/ldd output failed: %1.</source>
        <translation>实例申请错误：读取 /usr/bin/ldd 输出失败：%1。</translation>
    </message>
    <message>
        <source>Instance apply error: wait for /usr/bin/ldd failed: %1.</source>
        <translation>实例申请错误：等待 /usr/bin/ldd 结束失败：%1。</translation>
    </message>
    <message>
        <source>Instance apply error: /usr/bin/ldd exited abnormally.</source>
        <translation>实例申请错误：/usr/bin/ldd 异常退出。</translation>
    </message>
    <message>
        <source>Instance apply error: /usr/bin/ldd failed (exitCode %1): %2.</source>
        <translation>实例申请错误：/usr/bin/ldd 失败（退出码 %1）：%2。</translation>
    </message>
    <message>
        <source>Instance apply error: dynamic dependency not found: %1.</source>
        <translation>实例申请错误：未找到动态依赖：%1。</translation>
    </message>
    <message>
        <source>Instance apply error: file does not exist: %1.</source>
        <translation>实例申请错误：文件不存在：%1。</translation>
    </message>
    <message>
        <source>Instance apply error: cannot get file size: %1.</source>
        <translation>实例申请错误：无法获取文件大小：%1。</translation>
    </message>
    <message>
        <source>Instance apply error: compute file hash failed: %1.</source>
        <translation>实例申请错误：计算文件哈希失败：%1。</translation>
    </message>
    <message>
        <source>Instance apply error: dynamic-dependency whitelist resolution is not available on this system.</source>
        <translation>实例申请错误：本系统不支持动态依赖白名单解析。</translation>
    </message>
    <message>
        <source>Updater error: invalid data array.</source>
        <translation>同步错误：data 数组无效。</translation>
    </message>
    <message>
        <source>Updater error: merge failed.</source>
        <translation>同步错误：合并失败。</translation>
    </message>
    <message>
        <source>Updater error: missing applyCode.</source>
        <translation>同步错误：缺少 applyCode。</translation>
    </message>
    <message>
        <source>Updater error: invalid isDeleted.</source>
        <translation>同步错误：isDeleted 无效。</translation>
    </message>
    <message>
        <source>Updater error: load audit failed.</source>
        <translation>同步错误：加载审核记录失败。</translation>
    </message>
    <message>
        <source>Updater error: save audit failed.</source>
        <translation>同步错误：保存审核记录失败。</translation>
    </message>
    <message>
        <source>Updater error: delete audit failed.</source>
        <translation>同步错误：删除审核记录失败。</translation>
    </message>
    <message>
        <source>Updater error: missing applyType.</source>
        <translation>同步错误：缺少 applyType。</translation>
    </message>
    <message>
        <source>Updater error: invalid applyType.</source>
        <translation>同步错误：applyType 无效。</translation>
    </message>
    <message>
        <source>Updater error: missing domainCode.</source>
        <translation>同步错误：缺少 domainCode。</translation>
    </message>
    <message>
        <source>Updater error: invalid domainCode.</source>
        <translation>同步错误：domainCode 无效。</translation>
    </message>
    <message>
        <source>Updater error: missing instanceCode.</source>
        <translation>同步错误：缺少 instanceCode。</translation>
    </message>
    <message>
        <source>Updater error: invalid instanceCode.</source>
        <translation>同步错误：instanceCode 无效。</translation>
    </message>
    <message>
        <source>Updater error: missing authUserId.</source>
        <translation>同步错误：缺少 authUserId。</translation>
    </message>
    <message>
        <source>Updater error: invalid authUserId.</source>
        <translation>同步错误：authUserId 无效。</translation>
    </message>
    <message>
        <source>Updater error: invalid fileList.</source>
        <translation>同步错误：fileList 无效。</translation>
    </message>
    <message>
        <source>Updater error: invalid file object.</source>
        <translation>同步错误：文件对象无效。</translation>
    </message>
    <message>
        <source>Updater error: missing fileCode.</source>
        <translation>同步错误：缺少 fileCode。</translation>
    </message>
    <message>
        <source>Updater error: load domain failed.</source>
        <translation>同步错误：加载安全域失败。</translation>
    </message>
    <message>
        <source>Updater error: save domain failed.</source>
        <translation>同步错误：保存安全域失败。</translation>
    </message>
    <message>
        <source>Updater error: invalid domainPriKey.</source>
        <translation>同步错误：domainPriKey 无效。</translation>
    </message>
    <message>
        <source>Updater error: invalid remarks.</source>
        <translation>同步错误：remarks 无效。</translation>
    </message>
    <message>
        <source>Updater error: invalid createTime.</source>
        <translation>同步错误：createTime 无效。</translation>
    </message>
    <message>
        <source>Updater error: invalid updateTime.</source>
        <translation>同步错误：updateTime 无效。</translation>
    </message>
    <message>
        <source>Updater error: delete instance failed.</source>
        <translation>同步错误：删除实例失败。</translation>
    </message>
    <message>
        <source>Updater error: load instance failed.</source>
        <translation>同步错误：加载实例失败。</translation>
    </message>
    <message>
        <source>Updater error: save instance failed.</source>
        <translation>同步错误：保存实例失败。</translation>
    </message>
    <message>
        <source>Updater error: load message failed.</source>
        <translation>同步错误：加载消息失败。</translation>
    </message>
    <message>
        <source>Updater error: save message failed.</source>
        <translation>同步错误：保存消息失败。</translation>
    </message>
    <message>
        <source>Updater error: delete message failed.</source>
        <translation>同步错误：删除消息失败。</translation>
    </message>
    <message>
        <source>Updater error: invalid volumnSize.</source>
        <translation>同步错误：volumnSize 无效。</translation>
    </message>
    <message>
        <source>Updater error: invalid extra.</source>
        <translation>同步错误：extra 无效。</translation>
    </message>
    <message>
        <source>Updater error: missing %1.</source>
        <translation>同步错误：缺少 %1。</translation>
    </message>
    <message>
        <source>Updater error: invalid %1.</source>
        <translation>同步错误：%1 无效。</translation>
    </message>
    <message>
        <source>Change user DB path failed: user %1 not found for server %2.</source>
        <translation>更改用户数据库路径失败：在服务器 %2 上未找到用户 %1。</translation>
    </message>
    <message>
        <source>Change user DB path failed: %1: %2.</source>
        <translation>更改用户数据库路径失败：%1：%2。</translation>
    </message>
    <message>
        <source>Change user DB path failed: migration is already in progress for user %1.</source>
        <translation>更改用户数据库路径失败：用户 %1 的迁移已在进行中。</translation>
    </message>
    <message>
        <source>Encrypt file failed: source file path is empty.</source>
        <translation>加密文件失败：源文件路径为空。</translation>
    </message>
    <message>
        <source>Encrypt file failed: destination file path is empty.</source>
        <translation>加密文件失败：目标文件路径为空。</translation>
    </message>
    <message>
        <source>Encrypt file failed: public key is empty.</source>
        <translation>加密文件失败：公钥为空。</translation>
    </message>
    <message>
        <source>Decrypt file failed: source file path is empty.</source>
        <translation>解密文件失败：源文件路径为空。</translation>
    </message>
    <message>
        <source>Decrypt file failed: destination file path is empty.</source>
        <translation>解密文件失败：目标文件路径为空。</translation>
    </message>
    <message>
        <source>Decrypt file failed: private key is empty.</source>
        <translation>解密文件失败：私钥为空。</translation>
    </message>
    <message>
        <source>Access domain database error. Error code is %1, path is %2, SQL is %3, and message is %4.</source>
        <translation>访问安全域数据库出错。错误码 %1，路径 %2，SQL 为 %3，消息为 %4。</translation>
    </message>
    <message>
        <source>Domain DB encryption failed: meta_db_path is required to store the wrapped encryption key.</source>
        <translation>安全域数据库加密失败：需要 meta_db_path 来保存封装后的加密密钥。</translation>
    </message>
    <message>
        <source>Domain DB encryption failed: OpenBao request timed out.</source>
        <translation>安全域数据库加密失败：OpenBao 请求超时。</translation>
    </message>
    <message>
        <source>Domain DB encryption failed: base64 decode of data key plaintext failed.</source>
        <translation>安全域数据库加密失败：数据密钥明文 base64 解码失败。</translation>
    </message>
    <message>
        <source>Domain DB encryption failed: unable to access meta DB at %1.</source>
        <translation>安全域数据库加密失败：无法访问位于 %1 的元数据库。</translation>
    </message>
    <message>
        <source>Domain DB at %1 is encrypted but its wrapped key is missing; refusing to open it unencrypted.</source>
        <translation>位于 %1 的安全域数据库已加密，但缺少其封装密钥；拒绝以未加密方式打开。</translation>
    </message>
    <message>
        <source>Recover instance failed: instance code is empty.</source>
        <translation>恢复实例失败：实例编号为空。</translation>
    </message>
    <message>
        <source>Recover instance failed: instance is not in running state.</source>
        <translation>恢复实例失败：实例不在运行状态。</translation>
    </message>
    <message>
        <source>Recover instance failed: mount point %1 is occupied by %2.</source>
        <translation>恢复实例失败：挂载点 %1 已被 %2 占用。</translation>
    </message>
    <message>
        <source>Save encrypt record failed.</source>
        <translation>保存加密记录失败。</translation>
    </message>
    <message>
        <source>Load encrypt records failed.</source>
        <translation>加载加密记录失败。</translation>
    </message>
    <message>
        <source>Save transfer record failed.</source>
        <translation>保存传输记录失败。</translation>
    </message>
    <message>
        <source>Load transfer records failed.</source>
        <translation>加载传输记录失败。</translation>
    </message>
    <message>
        <source>Delete transfer record failed.</source>
        <translation>删除传输记录失败。</translation>
    </message>
    <message>
        <source>Transfer record %1 not found.</source>
        <translation>未找到传输记录 %1。</translation>
    </message>
    <message>
        <source>Domain name must be between %1 and %2 characters.</source>
        <translation>安全域名称长度必须在 %1 到 %2 个字符之间。</translation>
    </message>
    <message>
        <source>Domain name may only contain Chinese characters, letters, digits, underscore and hyphen.</source>
        <translation>安全域名称只能包含中文、字母、数字、下划线和连字符。</translation>
    </message>
    <message>
        <source>The %1 must not exceed %2 characters.</source>
        <translation>%1 不能超过 %2 个字符。</translation>
    </message>
    <message>
        <source>Storage error: mapping %1 is not backed by the verified volume device %2; refusing to use or close it.</source>
        <translation>存储错误：映射 %1 的底层设备不是已验证的卷设备 %2；拒绝使用或关闭它。</translation>
    </message>
    <message>
        <source>Storage error: the disk recorded at %1 is not the one this instance was created on: it now resolves to %2, %3 bytes instead of %4. Refusing to initialize it.</source>
        <translation>存储错误：%1 处记录的磁盘不是创建此实例时所用的磁盘：它现在解析为 %2，大小为 %3 字节而非 %4 字节。拒绝初始化。</translation>
    </message>
    <message>
        <source>Storage error: the volume on %1 could not be recorded for this instance; refusing to continue with an unbound disk.</source>
        <translation>存储错误：无法为此实例记录 %1 上的卷；拒绝在未绑定的磁盘上继续。</translation>
    </message>
    <message>
        <source>Storage error: this instance is not bound to a volume, so its disk cannot be identified.</source>
        <translation>存储错误：此实例未绑定卷，无法识别其磁盘。</translation>
    </message>
    <message>
        <source>Delete instance: the disk was left untouched because instance %1 is not bound to a volume; it cannot be identified safely.</source>
        <translation>删除实例：实例 %1 未绑定卷，无法安全识别其磁盘，因此未处理该磁盘。</translation>
    </message>
    <message>
        <source>Delete instance: the disk was left untouched because volume %1 is not attached to this machine.</source>
        <translation>删除实例：卷 %1 未连接到本机，因此未处理该磁盘。</translation>
    </message>
    <message>
        <source>Storage error: probing signatures on %1 failed (exitCode %2): %3.</source>
        <translation>存储错误：探测 %1 上的签名失败（退出码 %2）：%3。</translation>
    </message>
    <message>
        <source>Storage error: device %1 contains unsupported or conflicting signature type %2; refusing to initialize it.</source>
        <translation>存储错误：设备 %1 包含不支持或相互冲突的签名类型 %2；拒绝初始化。</translation>
    </message>
    <message>
        <source>Storage error: signatures on device %1 are ambiguous: %2.</source>
        <translation>存储错误：设备 %1 上的签名不明确：%2。</translation>
    </message>
    <message>
        <source>Storage error: the pre-bound ext4 volume %1 is not attached; recorded path %2 was not trusted without a matching signature.</source>
        <translation>存储错误：预绑定的 ext4 卷 %1 未连接；没有匹配的签名，未信任记录的路径 %2。</translation>
    </message>
    <message>
        <source>Storage error: recorded path %1 does not identify the pre-bound ext4 volume: expected %2, found %3 (%4).</source>
        <translation>存储错误：记录的路径 %1 无法识别为预绑定的 ext4 卷：应为 %2，实际为 %3（%4）。</translation>
    </message>
    <message>
        <source>Storage error: persisting volume initialization phase %1 for %2 failed; the operation stopped at its last durable phase and any mount or mapping opened by this attempt was rolled back.</source>
        <translation>存储错误：为 %2 保存卷初始化阶段 %1 失败；操作已停在最后一个持久化阶段，本次打开的挂载或映射均已回滚。</translation>
    </message>
    <message>
        <source>Storage error: invalid or unsupported instance volume phase %1; refusing to touch the disk.</source>
        <translation>存储错误：实例卷阶段 %1 无效或不受支持；拒绝操作磁盘。</translation>
    </message>
    <message>
        <source>Storage error: required mapping %1 for volume %2 is not active.</source>
        <translation>存储错误：卷 %2 所需的映射 %1 未激活。</translation>
    </message>
    <message>
        <source>Storage error: mapping %1 backing identity could not be verified: %2.</source>
        <translation>存储错误：无法验证映射 %1 的底层设备身份：%2。</translation>
    </message>
    <message>
        <source>Storage error: the mount/holder state of %1 could not be verified; refusing to format it.</source>
        <translation>存储错误：无法确认 %1 的挂载/占用状态；拒绝格式化。</translation>
    </message>
    <message>
        <source>Storage error: device %1 is still mounted or has active holders; refusing to format it.</source>
        <translation>存储错误：设备 %1 仍处于挂载状态或有活动的占用者；拒绝格式化。</translation>
    </message>
    <message>
        <source>Storage error: unbound instance has an existing mapping %1 at %2; refusing to adopt or overwrite it.</source>
        <translation>存储错误：未绑定的实例在 %2 处已有映射 %1；拒绝接管或覆盖。</translation>
    </message>
    <message>
        <source>Save instance volume binding failed.</source>
        <translation>保存实例卷绑定失败。</translation>
    </message>
    <message>
        <source>Load instance volume binding failed.</source>
        <translation>加载实例卷绑定失败。</translation>
    </message>
    <message>
        <source>Delete instance volume binding failed.</source>
        <translation>删除实例卷绑定失败。</translation>
    </message>
    <message>
        <source>Instance volume binding contains invalid phase %1.</source>
        <translation>实例卷绑定包含无效阶段 %1。</translation>
    </message>
    <message>
        <source>Instance volume identity %1 is already reserved by instance %2.</source>
        <translation>实例卷标识 %1 已被实例 %2 占用。</translation>
    </message>
    <message>
        <source>Reserve instance volume UUID failed.</source>
        <translation>预留实例卷 UUID 失败。</translation>
    </message>
    <message>
        <source>Delete instance failed locally because volume %1 could not be quarantined.</source>
        <translation>卷 %1 无法隔离，实例在本地删除失败。</translation>
    </message>
    <message>
        <source>Audit request failed: file &quot;%1&quot; (%2) changed since the request was opened. Open the request again and review it before deciding.</source>
        <translation>审核申请失败：文件“%1”（%2）在申请打开后已更改。请重新打开申请并审核后再做决定。</translation>
    </message>
    <message>
        <source>Audit request failed: file &quot;%1&quot; (%2) was added since the request was opened. Open the request again and review it before deciding.</source>
        <translation>审核申请失败：文件“%1”（%2）是在申请打开后添加的。请重新打开申请并审核后再做决定。</translation>
    </message>
    <message>
        <source>Audit request failed: file &quot;%1&quot; (%2) was removed since the request was opened. Open the request again and review it before deciding.</source>
        <translation>审核申请失败：文件“%1”（%2）在申请打开后已被移除。请重新打开申请并审核后再做决定。</translation>
    </message>
    <message>
        <source>Audit instance request failed: the creator or the security domain of instance %1 changed since it was opened. Open it again and review it before deciding.</source>
        <translation>审核实例申请失败：实例 %1 的创建者或安全域在打开后已更改。请重新打开并审核后再做决定。</translation>
    </message>
    <message>
        <source>Audit request failed: the approval does not say which files its approver was shown, so nothing was signed.</source>
        <translation>审核申请失败：该批准未说明向审批人展示了哪些文件，因此未做任何签名。</translation>
    </message>
    <message>
        <source>Audit request failed: file &quot;%1&quot; (%2) was not shown to the approver. Open the request again and review it before deciding.</source>
        <translation>审核申请失败：文件“%1”（%2）未向审批人展示过。请重新打开申请并审核后再做决定。</translation>
    </message>
    <message>
        <source>Audit request failed: the name of file (%1) changed from &quot;%2&quot; to &quot;%3&quot; since the request was opened. Open the request again and review it before deciding.</source>
        <translation>审核申请失败：文件（%1）的名称在申请打开后已由“%2”更改为“%3”。请重新打开申请并审核后再做决定。</translation>
    </message>
</context>
</TS>
