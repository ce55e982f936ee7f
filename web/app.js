// Reads the system's title and version from the local API and shows them.
(async function showMeta() {
  const status = document.getElementById('status');
  try {
    const response = await fetch('/api/meta');
    const meta = await response.json();
    if (!meta.ok) throw new Error(meta.error || '读取失败');
    document.getElementById('version').textContent = meta.version;
    if (meta.title) document.getElementById('title').textContent = meta.title;
    status.textContent = '本地服务已就绪';
  } catch (error) {
    status.textContent = '无法连接本地服务：' + error.message;
    status.classList.add('error');
  }
})();
